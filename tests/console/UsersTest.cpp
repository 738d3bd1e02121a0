// What the console decides about visitors: the accounts window, the
// registration choice and the options dialog's guest-vote guard, for real,
// on the offscreen platform, over a started console; each command is checked
// against the account rows, the site's sessions and Config.ini.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "ConsoleTestSupport.h"
#include "console/OptionsForm.h"
#include "console/UsersForm.h"
#include "core/IniFile.h"
#include "core/PasswordHash.h"
#include "data/UserAccounts.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

using namespace quorin;
using namespace quorin::test;

// Each case gets a console of its own from init() and loses it in cleanup(), so accounts and
// settings do not pass from one case to another; the exact row counts below depend on that.
class UsersTest : public QObject {
  Q_OBJECT

 private:
  // Set only between init() and cleanup(); Main() and Db() dereference it without a check.
  std::unique_ptr<TConsole> console_;

  TfrmMain& Main() { return console_->Main(); }
  TDBQuorin& Db() { return *Main().Program().Votes(); }
  // Creates the account directly in the database, without the site's registration page. The
  // display name is "名" plus the login name, so a search can hit one without the other, and the
  // password is "old-pw". A failure ends the program through qFatal, since QVERIFY cannot be used
  // in a function that returns a value.
  int64_t Register(const std::string& name) {
    TUserProfile p;
    p.UserName = name;
    p.Name = "名" + name;
    int64_t id = 0;
    if (RegisterUser(Db(), p, TPasswordHash::Hash("old-pw"), id) != TRegisterResult::Created)
      qFatal("could not register %s", name.c_str());
    return id;
  }
  // Opens the accounts window, runs `steps` on it, and closes it.
  void WithUsers(const std::function<void(TfrmUsers*)>& steps) {
    bool ran = false;
    // Has to be set up before the action is triggered, because trigger() comes back only once the
    // window has closed. A check that fails inside the steps leaves only their lambda, so reject()
    // still runs and the case does not hang.
    WhenShown<TfrmUsers>([&](TfrmUsers* users) {
      steps(users);
      ran = true;
      users->reject();
    });
    Child<QAction>(&Main(), "acUsers")->trigger();
    // Without this, a window that never opened would let every check in the steps pass unnoticed.
    QVERIFY(ran);
  }
  // The window's buttons act on the grid's current row; rows count from 0 in the order shown.
  static void Select(TfrmUsers* users, int row) {
    auto* grid = Child<QTableView>(users, "DBGrid");
    grid->setCurrentIndex(grid->model()->index(row, 0));
  }
  // Reads the text the grid displays, not the stored value. Column 1 holds the login name and
  // column 7 the account's state.
  static QString Cell(TfrmUsers* users, int row, int column) {
    auto* grid = Child<QTableView>(users, "DBGrid");
    return grid->model()->index(row, column).data().toString();
  }

 private slots:
  void init() { console_ = std::make_unique<TConsole>(); }
  void cleanup() { console_.reset(); }

  // Index 0 closes registration and 1 opens it. Changing the choice is enough: the running service
  // follows without a button or a restart.
  void registrationChoiceTakesEffectAtOnce() {
    auto* choice = Child<QComboBox>(&Main(), "selRegister");
    QCOMPARE(choice->currentIndex(), 1);
    choice->setCurrentIndex(0);
    QVERIFY(!Main().Program().Service()->AllowRegister());
    choice->setCurrentIndex(1);
    QVERIFY(Main().Program().Service()->AllowRegister());
  }

  // The dialog must take all of its fields or none: two refused attempts come first, then one that
  // is accepted. The result is then checked in the running service, in the file and in a fresh
  // TConfig.
  void optionsDialogWritesConfigIniAndTakesEffect() {
    bool shown = false;
    WhenShown<TfrmOptions>([&](TfrmOptions* d) {
      auto* interval = Child<QSpinBox>(d, "spnGuestInterval");
      QCOMPARE(interval->value(), 1440);  // a new site: one anonymous ballot a day
      interval->setValue(0);
      // The lowest value is displayed as a word, not as 0, because it means no waiting time at
      // all.
      QCOMPARE(interval->text(), QString::fromUtf8("不限"));
      interval->setValue(15);
      Child<QCheckBox>(d, "chkGuestByAddress")->setChecked(true);
      // An address that is none keeps the dialog open and changes nothing.
      auto* url = Child<QLineEdit>(d, "txtPublicUrl");
      url->setText("vote.example.cn");
      Child<QPushButton>(d, "btnOK")->click();
      QVERIFY(d->isVisible());
      // The interval in the dialog is already 15 and valid, yet the old value must stay as long as
      // another field is refused.
      QCOMPARE(Main().Program().Config().GuestVoteInterval(), 1440);
      // The trailing "/" is there on purpose: the file is expected to hold the address without it.
      url->setText("https://vote.example.cn/");
      Child<QLineEdit>(d, "txtSiteName")->setText(QString::fromUtf8("年会投票"));
      // A work level out of range keeps the dialog open too.
      auto* work = Child<QLineEdit>(d, "txtBallotWork");
      QCOMPARE(work->text(), QString("auto"));
      work->setText("99999");
      Child<QPushButton>(d, "btnOK")->click();
      QVERIFY(d->isVisible());
      work->setText("1800");
      Child<QPushButton>(d, "btnOK")->click();
      shown = true;
    });
    // Returns once the dialog has closed, so everything after this sees the final state.
    Child<QToolButton>(&Main(), "btnOptions")->click();
    QVERIFY(shown);
    // The service object is the one already running, so these values show that no restart is
    // needed.
    TWebService& service = *Main().Program().Service();
    QCOMPARE(service.GuestVoteInterval(), 15);
    QVERIFY(service.GuestVoteByAddress());
    QCOMPARE(service.Work().Price().Setting(), 1800);
    TIniFile ini;
    ini.Load(Main().Program().Home() / "Config.ini");
    QCOMPARE(ini.Read("Global", "GuestVoteInterval").value_or(""), std::string("15"));
    QCOMPARE(ini.Read("Global", "GuestVoteByAddress").value_or(""), std::string("1"));
    QCOMPARE(ini.Read("Global", "PublicUrl").value_or(""), std::string("https://vote.example.cn"));
    QCOMPARE(ini.Read("Global", "SiteName").value_or(""), std::string("年会投票"));
    // A later start reads them back.
    TConfig config;
    config.Read(Main().Program().Home() / "Config.ini");
    QCOMPARE(config.GuestVoteInterval(), 15);
    QVERIFY(config.GuestVoteByAddress());
    QCOMPARE(config.BallotWork(), 1800);
  }

  void listsAndSearchesAccountsWithoutPasswords() {
    Register("alice");
    Register("bob");
    WithUsers([&](TfrmUsers* users) {
      auto* grid = Child<QTableView>(users, "DBGrid");
      QCOMPARE(grid->model()->rowCount(), 2);  // not the guest
      QCOMPARE(Cell(users, 0, 1), QString("alice"));
      QCOMPARE(Cell(users, 0, 7), QString::fromUtf8("正常"));
      // A stored password hash contains "argon", so no column of the row, visible or not, may hold
      // that text.
      for (int c = 0; c < grid->model()->columnCount(); ++c)
        QVERIFY(!Cell(users, 0, c).contains("argon"));
      // Matches the display name "名bob" and not the login name "bob", which shows that the search
      // covers both. The list narrows as the text changes.
      Child<QLineEdit>(users, "txtSearch")->setText("名b");
      QCOMPARE(grid->model()->rowCount(), 1);
      QCOMPARE(Cell(users, 0, 1), QString("bob"));
    });
  }

  void aQueryThatFailsShowsSqlitesOwnMessage() {
    // Renaming the table makes the window's query fail. The window must still open, with no rows,
    // and pass on SQLite's own text in place of a general one.
    QVERIFY(Db().ExecSQL("alter table User rename to Visitor"));
    WithUsers([&](TfrmUsers* users) {
      QCOMPARE(Child<QTableView>(users, "DBGrid")->model()->rowCount(), 0);
    });
    QVERIFY2(console_->Asked.join("\n").contains("no such table: User"),
             qPrintable(console_->Asked.join("\n")));
    QVERIFY(!console_->Asked.join("\n").contains(QString::fromUtf8("查询失败")));
  }

  void disableSetPasswordAndDelete() {
    Register("alice");
    const int64_t bob = Register("bob");
    THttpServerVote& server = *Main().Program().Server();
    // A session made by hand to look like Bob signed in from this address; the lookup further down
    // has to give the same address.
    auto session = server.Sessions().Create("10.0.0.9");
    session->SetValue("UserID", std::to_string(bob));
    session->SetValue("Status", "Online");
    WithUsers([&](TfrmUsers* users) {
      // Row 1 is Bob, as Alice was registered first.
      Select(users, 1);
      Child<QToolButton>(users, "btnDisable")->click();
      QVERIFY(ReadAccount(Db(), bob)->Disabled);
      QCOMPARE(Cell(users, 1, 7), QString::fromUtf8("停用"));
      // Bob's open session ended with it.
      QVERIFY(!server.Sessions().Find(session->Id(), "10.0.0.9"));

      Select(users, 1);
      // Each attempt takes two replies, the new password and then the acknowledgement of the
      // message that follows. After the refused one the old password must still verify.
      console_->Answer(QString("a b"));  // a blank: refused
      console_->Answer(QString("ok"));
      Child<QToolButton>(users, "btnPassword")->click();
      QVERIFY(TPasswordHash::Verify(ReadAccount(Db(), bob)->PasswordHash, "old-pw"));
      console_->Answer(QString("new-pw"));
      console_->Answer(QString("ok"));
      Child<QToolButton>(users, "btnPassword")->click();
      QVERIFY(TPasswordHash::Verify(ReadAccount(Db(), bob)->PasswordHash, "new-pw"));
      // A new password must not quietly let a disabled account back in.
      QVERIFY(ReadAccount(Db(), bob)->Disabled);  // still disabled
      QVERIFY(console_->Asked.contains(QString::fromUtf8("设置密码|用户“bob”的新密码：")));

      Select(users, 1);
      Child<QToolButton>(users, "btnEnable")->click();
      QVERIFY(!ReadAccount(Db(), bob)->Disabled);

      // A vote in Bob's name, so that the deletion has something to take along; the count further
      // down must then be 0.
      Db().ExecSQL(
          "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values (1,1,?1,'',0)",
          {bob});
      Select(users, 1);
      // Deleting asks first, and "no" has to leave the account in place.
      console_->Answer(QString("no"));
      Child<QToolButton>(users, "btnDelete")->click();
      QVERIFY(ReadAccount(Db(), bob).has_value());
      console_->Answer(QString("yes"));
      Child<QToolButton>(users, "btnDelete")->click();
      QVERIFY(!ReadAccount(Db(), bob).has_value());
      QCOMPARE(Db().GetInt64("select count(*) from JoinUser"), int64_t{0});
      // Only Alice is left, so the grid was refreshed while the window stayed open.
      QCOMPARE(Child<QTableView>(users, "DBGrid")->model()->rowCount(), 1);
    });
  }
};

QTEST_MAIN(UsersTest)
#include "UsersTest.moc"
