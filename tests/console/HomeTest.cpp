// The poll list manager, its gallery, the voter list and the record browser,
// for real, on the offscreen platform, over a started console. Every case
// checks what the window shows against the rows and files behind it.
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "ConsoleTestSupport.h"
#include "console/HomeForm.h"
#include "console/QRCodeForm.h"
#include "console/SelectForm.h"
#include "console/SetPollForm.h"
#include "data/DBQuorin.h"
#include "data/KeyWord.h"
#include "data/PollList.h"
#include "data/VoidedVotes.h"
#include "program/editing/QrCode.h"
#include "site/HttpServerVote.h"
#include "site/WebService.h"

using namespace quorin;
using namespace quorin::test;
namespace fs = std::filesystem;

namespace {

// Reads the top-level items in display order, so comparing the result checks both the content of
// the list and its sorting.
QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Parent folders are made first because an ofstream does not create them. The stream is a
// temporary, closed at the end of the statement, so the file is on disk when Touch returns. Its
// content is plain text, which suits checks for existence but not for decoding as a picture.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file.string()) << "file";
}

}  // namespace

// Qt Test runs each private slot below as a case, with init before it and cleanup after it, so no
// case sees the rows or files of another. The helpers write straight to the database behind the
// window. A case therefore calls LoadPollList or LoadPollTargets after adding rows and before it
// looks at the widgets.
class HomeTest : public QObject {
  Q_OBJECT

 private:
  // Owns the window that the accessors below search. They look widgets up on every call instead of
  // caching them, since init builds a new console for every case and old pointers would dangle.
  std::unique_ptr<TConsole> console_;

  TfrmMain& Main() { return console_->Main(); }
  TfrmHome* Home() { return Child<TfrmHome>(&Main(), "frmHome"); }
  QTreeWidget* Polls() { return Child<QTreeWidget>(&Main(), "lstPolls"); }
  TDBQuorin& Db() { return *Main().Program().Votes(); }
  fs::path Web() { return Main().Program().WebFolder(); }
  int64_t Int(const char* sql, const TSqlParams& params = {}) { return Db().GetInt64(sql, params); }

  // Polls titled as given (the first gets the lowest number), offline.
  std::vector<int64_t> AddPolls(const QStringList& titles, int64_t active = 0) {
    std::vector<int64_t> ids;
    // The lambda fills ids by reference while the transaction runs, so the returned numbers stand
    // in the order of the titles. One transaction covers the whole batch.
    Db().RunTransaction([&] {
      for (const QString& title : titles) {
        TPollFields fields;
        fields.Title = title.toStdString();
        // The key is derived here as the rows bypass the editor. searchAndFilter relies on it when
        // it finds a title by the key text "ndpx".
        fields.KeyWord = KeyWordOf(fields.Title);
        fields.Active = active;
        ids.push_back(InsertPoll(Db(), fields));
      }
    });
    return ids;
  }
  // Creates the target and its link to the poll in one transaction. The photo is stored as a path
  // and no file is made, so a case that needs the file calls Touch or leaves it missing on
  // purpose. A second LinkTarget call makes the target shared between polls.
  int64_t AddTarget(int64_t poll, const std::string& name, const std::string& photo = {}) {
    int64_t id = 0;
    Db().RunTransaction([&] {
      id = InsertTarget(Db(), name, photo, "", KeyWordOf(name));
      LinkTarget(Db(), poll, id);
    });
    return id;
  }
  // Inserts votes directly, without going through the site. User 0 is a vote without an account,
  // which the voter list shows as a guest. The user number need not exist in the User table, and
  // voterList uses that.
  void Vote(int64_t poll, int64_t target, int64_t user = 0, int times = 1) {
    Db().RunTransaction([&] {
      for (int i = 0; i < times; ++i) Db().InsertVote(poll, target, user, "10.0.0.1");
    });
  }
  // Finds the row by the poll number in column 0. The poll must be on the page now loaded, so call
  // LoadPollList first. A poll that is not listed ends the whole test program through qFatal,
  // because going on would act on whichever row happened to be current.
  void Select(int64_t poll) {
    for (int i = 0; i < Polls()->topLevelItemCount(); ++i)
      if (Polls()->topLevelItem(i)->text(0).toLongLong() == poll) {
        Polls()->setCurrentItem(Polls()->topLevelItem(i));
        return;
      }
    qFatal("poll %lld is not listed", static_cast<long long>(poll));
  }
  // "首页", "上一页", "下一页", "末页" enabled, as 0/1.
  QString Paging() {
    QString state;
    for (const char* name : {"btnFirst", "btnPrior", "btnNext", "btnLast"})
      state += Child<QToolButton>(&Main(), name)->isEnabled() ? "1" : "0";
    return state;
  }
  QStringList Pages() {
    auto* pages = Child<QComboBox>(&Main(), "selPage");
    QStringList items;
    for (int i = 0; i < pages->count(); ++i) items << pages->itemText(i);
    return items;
  }
  // A click on the check box of the row of poll `poll` (or beside it).
  void ClickRow(int64_t poll, bool onCheckBox) {
    // Making the poll current first also yields its row, whose index is needed for the geometry
    // below.
    Select(poll);
    QTreeWidgetItem* row = Polls()->currentItem();
    const QModelIndex index = Polls()->model()->index(Polls()->indexOfTopLevelItem(row), 0);
    QStyleOptionViewItem option;
    option.initFrom(Polls());
    option.rect = Polls()->visualRect(index);
    // The style lays an item out from its option, so the check box gets a rectangle only when the
    // option declares one. The row's own rectangle, set above, places that box in viewport
    // coordinates, which is why the click goes to the viewport and not to the tree itself.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    const QRect box =
        Polls()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, Polls());
    QTest::mouseClick(
        Polls()->viewport(), Qt::LeftButton, {},
        onCheckBox ? box.center() : Polls()->visualRect(index.siblingAtColumn(5)).center());
  }
  // The raw answer of the site to "GET /".
  QByteArray GetHome() {
    // A bare socket is used so that a redirect is seen as it was sent and not followed.
    // "Connection: close" lets the read loop end when the server hangs up; otherwise the last wait
    // would run its full five seconds. The waits block without turning this thread's event loop. A
    // failed connection gives an empty reply.
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(Main().Program().Server()->Port()));
    if (!socket.waitForConnected(5000)) return {};
    socket.write("GET / HTTP/1.1\r\nHost: q\r\nConnection: close\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(5000)) reply += socket.readAll();
    return reply;
  }

 private slots:
  void init() {
    // If the check below fails, Qt Test skips the case itself, so no case runs on a console that
    // did not start.
    console_ = std::make_unique<TConsole>();
    QVERIFY(Main().StartedUp());
  }
  // Runs after a failed case too, since a failed QCOMPARE merely returns from its slot. The old
  // console is gone before init builds the next one.
  void cleanup() { console_.reset(); }

  void emptyDatabase() {
    // Page 1 is asked for, but with no rows there is no page at all: the page box stays empty and
    // CurrentPage reports 0, not 1.
    Home()->LoadPollList(1);
    QCOMPARE(Polls()->topLevelItemCount(), 0);
    QVERIFY(Pages().isEmpty());
    QCOMPARE(Paging(), QString("0000"));
    QCOMPARE(Home()->CurrentPage(), 0);
  }

  void pagesOfThirty() {
    QStringList titles;
    // Thirty rows fill one page exactly, the boundary at which a wrong rounding would already
    // offer an empty second page.
    for (int i = 1; i <= 30; ++i) titles << QString("poll %1").arg(i);
    const auto ids = AddPolls(titles, 1);
    Home()->LoadPollList(1);
    QCOMPARE(Polls()->topLevelItemCount(), 30);
    QCOMPARE(Pages(), QStringList({"第1页"}));
    QCOMPARE(Paging(), QString("0000"));
    // The row: number, the four flags, title, date without a time at midnight.
    QTreeWidgetItem* newest = Polls()->topLevelItem(0);
    // The newest poll comes first, so row 0 holds the last number inserted. The polls were added
    // with Active 1, which shows both as the check mark and as the text in column 1.
    QCOMPARE(newest->text(0), QString::number(ids.back()));
    QCOMPARE(newest->checkState(0), Qt::Checked);
    QCOMPARE(newest->text(1), QString::fromUtf8("是"));
    QCOMPARE(newest->text(2), QString::fromUtf8("否"));
    QCOMPARE(newest->text(5), QString("poll 30"));
    QVERIFY(!newest->text(6).contains(':'));

    // The 31st poll takes the top row and pushes the oldest, ids.front(), alone onto page 2. From
    // page 1 the next and last buttons open up ("0011"); on page 2 it is the other pair ("1100").
    AddPolls({"poll 31"});
    Home()->LoadPollList(1);
    QCOMPARE(Pages(), QStringList({"第1页", "第2页"}));
    QCOMPARE(Paging(), QString("0011"));
    Child<QToolButton>(&Main(), "btnLast")->click();
    QCOMPARE(Home()->CurrentPage(), 2);
    QCOMPARE(Column(Polls(), 0), QStringList({QString::number(ids.front())}));
    QCOMPARE(Paging(), QString("1100"));

    // Deleting the only poll of the last page goes back to the new last page.
    Select(ids.front());
    // The reply must be in place before the action is triggered, because the question is asked and
    // answered inside trigger(). The same order holds wherever Answer is used below.
    console_->Answer("yes");
    Child<QAction>(&Main(), "acDeletePoll")->trigger();
    QCOMPARE(console_->Asked.last(), QString::fromUtf8("确认|是否删除投票？"));
    QCOMPARE(Int("select count(*) from Poll"), int64_t{30});
    // Page 2 no longer exists after the deletion, so the list has to fall back to page 1 and not
    // stay on an empty page.
    QCOMPARE(Home()->CurrentPage(), 1);
    QCOMPARE(Pages(), QStringList({"第1页"}));
    QCOMPARE(Polls()->topLevelItemCount(), 30);

    // Clearing the database lists page 1 again: nothing.
    console_->Answer("yes");
    Child<QAction>(&Main(), "acClearData")->trigger();
    QCOMPARE(Polls()->topLevelItemCount(), 0);
  }

  void searchAndFilter() {
    AddPolls({QString::fromUtf8("他说\"好\""), QString::fromUtf8("100%满意"),
              QString::fromUtf8("100满意"), QString::fromUtf8("年度评选")});
    AddPolls({QString::fromUtf8("上线的投票")}, 1);
    Home()->LoadPollList(1);
    auto* search = Child<QLineEdit>(&Main(), "txtSearch");
    auto* find = Child<QPushButton>(&Main(), "btnSearch");
    // Expected titles are in list order, newest first. For "100%满" both polls match: the wildcard
    // covers nothing in "100满意" and the literal percent sign in "100%满意". The former was added
    // later and so comes first. The quoted case shows that quotation marks in the search text are
    // taken literally.
    const struct {
      const char* text;
      QStringList titles;
    } cases[] = {
        {"\"好\"", {"他说\"好\""}},
        {"100%满", {"100满意", "100%满意"}},  // the percent sign is a wildcard
        {"  ndpx ", {"年度评选"}},            // by key, blanks ignored
    };
    for (const auto& c : cases) {
      search->setText(QString::fromUtf8(c.text));
      find->click();
      QCOMPARE(Column(Polls(), 5), c.titles);
    }
    // A new filter waits for the search button.
    search->clear();
    // An empty search brings all five polls back, so the count below can tell whether the filter
    // took effect early.
    find->click();
    // Entry 1 keeps the online polls. The count stays at five until the button is clicked, then
    // falls to the one poll added with Active 1.
    Child<QComboBox>(&Main(), "selFilter")->setCurrentIndex(1);
    QCOMPARE(Polls()->topLevelItemCount(), 5);
    find->click();
    QCOMPARE(Column(Polls(), 5), QStringList({QString::fromUtf8("上线的投票")}));
  }

  void onlineSwitch() {
    // The console follows the program's one rule (PollState.h): without a
    // target a poll stays off line, and says why.
    const int64_t poll = AddPolls({"p"})[0];
    Home()->LoadPollList(1);
    // The click is refused, which has to show in three places: the row in the database stays at 0,
    // the check mark springs back, and the user is told to create a target.
    ClickRow(poll, true);
    QCOMPARE(Int("select Active from Poll"), int64_t{0});
    QCOMPARE(Polls()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QVERIFY(console_->Asked.last().endsWith(QString::fromUtf8("|请创建投票对象")));
    AddTarget(poll, "t");
    Home()->LoadPollList(1);
    ClickRow(poll, true);
    QCOMPARE(Int("select Active from Poll"), int64_t{1});
    QCOMPARE(Polls()->topLevelItem(0)->text(1), QString::fromUtf8("是"));
    // Makes the poll the home page, so that the later switch to offline can be seen to clear it as
    // well. HomePollID drops to 0 at that point, as an offline poll must not stay the home page.
    Main().Program().SetHomePoll(static_cast<int32_t>(poll));
    ClickRow(poll, false);  // a row clicked beside its box: nothing
    QCOMPARE(Main().Program().HomePollID(), static_cast<int32_t>(poll));
    ClickRow(poll, true);
    QCOMPARE(Int("select Active from Poll"), int64_t{0});
    QCOMPARE(Polls()->topLevelItem(0)->text(1), QString::fromUtf8("否"));
    QCOMPARE(Main().Program().HomePollID(), 0);
    // Space on the row does what a click on its box does, and saves it.
    Select(poll);
    Polls()->setFocus();
    // The key toggles the current item, hence the Select before it. Checking the mark, the stored
    // flag and the text in column 1 together catches a toggle that changes the view without
    // saving.
    QTest::keyClick(Polls(), Qt::Key_Space);
    QCOMPARE(Polls()->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(Int("select Active from Poll"), int64_t{1});
    QCOMPARE(Polls()->topLevelItem(0)->text(1), QString::fromUtf8("是"));
    QTest::keyClick(Polls(), Qt::Key_Space);
    QCOMPARE(Polls()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    QCOMPARE(Int("select Active from Poll"), int64_t{0});
    QCOMPARE(Polls()->topLevelItem(0)->text(1), QString::fromUtf8("否"));
  }

  void menuWhileTheServiceRuns() {
    const int64_t offline = AddPolls({"off"})[0];
    const int64_t online = AddPolls({"on"}, 1)[0];
    // Starts the site. The menu rules checked here depend on it running, and the same call at the
    // end of the case stops it.
    Main().ToggleService();
    QVERIFY(Main().Program().Server()->IsActive());
    Home()->LoadPollList(1);
    auto* edit = Child<QAction>(&Main(), "acEditPoll");
    auto* remove = Child<QAction>(&Main(), "acDeletePoll");
    auto* setHome = Child<QAction>(&Main(), "acSetHome");
    // Without a current row the poll actions are hidden, not just disabled. UpdateMenu is called
    // by hand in this case because no context menu is opened to refresh them.
    Polls()->setCurrentItem(nullptr);
    Home()->UpdateMenu();
    QVERIFY(!edit->isVisible() && !remove->isVisible() && !setHome->isVisible());
    Select(online);
    Home()->UpdateMenu();
    // While the site runs, an online poll can be made the home page but neither edited nor
    // deleted. For an offline poll it is the other way round.
    QVERIFY(edit->isVisible() && !edit->isEnabled() && !remove->isEnabled());
    QVERIFY(setHome->isEnabled());
    Select(offline);
    Home()->UpdateMenu();
    QVERIFY(edit->isEnabled() && remove->isEnabled() && !setHome->isEnabled());

    // Double-clicking opens the poll's page while the site runs.
    Select(online);
    // Emitting the signal reaches the handler without mouse coordinates. The address to open is
    // recorded in Asked, where the port and the poll number can be compared.
    emit Polls()->itemDoubleClicked(Polls()->currentItem(), 0);
    QCOMPARE(console_->Asked.last(),
             QString::fromUtf8("打开网址|http://localhost:%1/Poll.htm?PollID=%2")
                 .arg(Main().PortText())
                 .arg(online));

    // Set-home sends the home address to the poll; reset takes it back.
    Home()->UpdateMenu();
    Child<QAction>(&Main(), "acSetHome")->trigger();
    QCOMPARE(console_->Asked.last(), QString::fromUtf8("提示|首页设置成功。"));
    QVERIFY(GetHome().contains("Location: Poll.htm?PollID=" + QByteArray::number(online)));
    Child<QAction>(&Main(), "acResetHome")->trigger();
    QCOMPARE(console_->Asked.last(), QString::fromUtf8("提示|首页重置成功。"));
    QVERIFY(!GetHome().contains("Poll.htm?PollID="));
    Main().ToggleService();
  }

  void deleteCascadeKeepsSharedTargets() {
    const auto ids = AddPolls({"a", "b"});
    const int64_t a = ids[0], b = ids[1];
    // The photo of the shared target lies in the folder of poll a, the poll to be deleted. That is
    // the hard case: the folder cannot simply be removed along with its poll.
    const int64_t shared =
        AddTarget(a, "shared", "Attachment/Poll/" + std::to_string(a) + "/s.jpg");
    const int64_t own = AddTarget(a, "own", "Attachment/Poll/" + std::to_string(a) + "/o.jpg");
    Db().RunTransaction([&] {
      // This second link is what makes the target shared. There are now three links: a to shared,
      // a to own, and b to shared. Only the last may survive.
      LinkTarget(Db(), b, shared);
      InsertAttachment(Db(), TAttachmentHost::Target, own, "x", "x.png");
      InsertAttachment(Db(), TAttachmentHost::Poll, a, "y", "y.png");
    });
    // One vote in a and two in b for the same target. After the deletion two votes must remain,
    // both in b, so votes go by poll and not by target.
    Vote(a, shared);
    Vote(b, shared, 0, 2);
    // The intro image is a file beside the photo folder, named after the poll number. It has to be
    // removed separately from the folder's content.
    SetPollIntroImage(Db(), a, "Attachment/Poll/" + std::to_string(a) + ".jpg");
    const fs::path photos = Web() / "Attachment/Poll" / std::to_string(a);
    for (const char* f : {"s.jpg", "o.jpg"}) Touch(photos / f);
    Touch(Web() / ("Attachment/Poll/" + std::to_string(a) + ".jpg"));
    const fs::path ownNotes = Web() / "Attachment/Note/Target" / std::to_string(own);
    const fs::path pollNotes = Web() / "Attachment/Note/Poll" / std::to_string(a);
    Touch(ownNotes / "n.png");
    Touch(pollNotes / "n.png");

    Home()->LoadPollList(1);
    Select(a);
    console_->Answer("yes");
    Child<QAction>(&Main(), "acDeletePoll")->trigger();
    QCOMPARE(Int("select count(*) from Poll where PollID=?1", {a}), int64_t{0});
    QCOMPARE(Int("select count(*) from Target where TargetID=?1", {own}), int64_t{0});
    QCOMPARE(Int("select count(*) from Target where TargetID=?1", {shared}), int64_t{1});
    QCOMPARE(Int("select count(*) from JoinTarget"), int64_t{1});
    QCOMPARE(Int("select count(*) from JoinUser where PollID=?1", {b}), int64_t{2});
    QCOMPARE(Int("select count(*) from JoinUser"), int64_t{2});
    // Both attachments go: one hung on the poll and one on the target that no other poll used.
    // Their note folders must go with them.
    QCOMPARE(Int("select count(*) from Attachment"), int64_t{0});
    QVERIFY(fs::exists(photos / "s.jpg"));  // the shared target's photo stays, with its folder
    QVERIFY(!fs::exists(photos / "o.jpg"));
    QVERIFY(!fs::exists(Web() / ("Attachment/Poll/" + std::to_string(a) + ".jpg")));
    QVERIFY(!fs::exists(ownNotes) && !fs::exists(pollNotes));
    QCOMPARE(Column(Polls(), 5), QStringList({"b"}));
  }

  void galleryOrder() {
    const int64_t poll = AddPolls({"p"})[0];
    const int64_t first = AddTarget(poll, "t1");
    // The path is set but the file does not exist. This must be told apart from t1 and t3, which
    // have no photo path at all.
    const int64_t second = AddTarget(poll, "t2", "Attachment/missing.jpg");
    const int64_t third = AddTarget(poll, "t3");
    Vote(poll, first, 0, 2);
    Vote(poll, second);
    Vote(poll, third);
    const fs::path noPhoto = Main().Program().Service()->TemplateFolder() / "IntroImage.jpg";
    fs::create_directories(noPhoto.parent_path());
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    // A real JPEG is written, before the gallery loads, because the icon check below needs a
    // picture that decodes.
    QVERIFY(picture.save(QString::fromStdString(noPhoto.string()), "JPG"));
    QVERIFY(Home()->LoadPollTargets(poll));
    auto* gallery = Child<QListWidget>(&Main(), "lstGallery");
    QStringList captions;
    for (int i = 0; i < gallery->count(); ++i) captions << gallery->item(i)->text();
    // By number newest first (t3, t2, t1), then the exchange sort by votes.
    QCOMPARE(captions, QStringList({"t1[2]", "t2[1]", "t3[1]"}));
    QVERIFY(!gallery->item(0)->icon().isNull());  // no photo: the template's picture
    QVERIFY(gallery->item(1)->icon().isNull());   // a missing file: an empty tile
    // Poll 0 is not merely refused: the tiles of the poll shown before must be cleared too.
    QVERIFY(!Home()->LoadPollTargets(0));
    QCOMPARE(gallery->count(), 0);
    (void)second;
  }

  void exportFromTheGalleryEqualsTheCommandLine() {
    const int64_t poll = AddPolls({"p"})[0];
    // The name holds a comma and quotation marks, so the export has to quote the field and double
    // the inner marks.
    const int64_t a = AddTarget(poll, "甲,\"乙\"");
    AddTarget(poll, "丙");
    Vote(poll, a, 0, 2);
    QVERIFY(Home()->LoadPollTargets(poll));
    auto* gallery = Child<QListWidget>(&Main(), "lstGallery");
    auto* action = Child<QAction>(&Main(), "acExportResult");
    QVERIFY(gallery->actions().contains(action));
    const QString file = console_->Folder() + "/console.csv";
    // One trigger asks three things in turn, and the replies are given in that order: the file
    // name, whether to include the votes, and the closing message.
    console_->Answer(file);
    console_->Answer(QString("yes"));  // with every vote
    console_->Answer(QString("ok"));
    action->trigger();
    QVERIFY(console_->Asked.contains(QString::fromUtf8("提示|导出成功。")));
    // quorind beside the running console, on the same folder.
    QProcess quorind;
    // setProcessEnvironment replaces the whole environment of the child, so it starts from the
    // current one and adds the variable to it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORIN_DB_PASSPHRASE", "console tests");
    quorind.setProcessEnvironment(env);
    quorind.start(QUORIND_PATH, {"--home", QString::fromStdString(Main().Program().Home().string()),
                                 "--export", QString::number(poll)});
    QVERIFY(quorind.waitForFinished(20000));
    QCOMPARE(quorind.exitCode(), 0);
    // Opened without text mode, so the line ends are compared byte for byte with the output of the
    // command line.
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QCOMPARE(bytes, quorind.readAllStandardOutput());
    QVERIFY(bytes.contains("1,\"甲,\"\"乙\"\"\",2,100%\r\n"));
  }

  void qrCodeOfThePollsAddress() {
    const int64_t poll = AddPolls({"p"})[0];
    Home()->LoadPollList(1);
    Select(poll);
    const QString file = console_->Folder() + "/code.png";
    QString shown;
    // The handler is registered before the action is triggered, as the dialog runs inside
    // trigger(). It captures locals by reference, which works because it finishes before trigger()
    // returns, and accept() is what lets that happen.
    WhenShown<TfrmQRCode>([&](TfrmQRCode* d) {
      shown = Child<QLabel>(d, "lblAddress")->text();
      // The host is edited after the shown address has been read, so the saved code must follow
      // the field and not the address the dialog opened with.
      Child<QLineEdit>(d, "txtHost")->setText(QString::fromUtf8("vote.example.cn"));
      console_->Answer(file);
      Child<QPushButton>(d, "btnSaveCode")->click();
      d->accept();
    });
    Child<QAction>(&Main(), "acQRCode")->trigger();
    QVERIFY(shown.startsWith("http://"));
    QVERIFY(shown.endsWith(":" + Main().PortText() + "/Poll.htm?PollID=" + QString::number(poll)));
    // The saved picture holds the edited address, module by module.
    const std::string address = "http://vote.example.cn:" + Main().PortText().toStdString() +
                                "/Poll.htm?PollID=" + std::to_string(poll);
    const auto qr = EncodeQr(address);
    QVERIFY(qr.has_value());
    QImage picture(file);
    QVERIFY(!picture.isNull());
    const int scale = TfrmQRCode::Scale, quiet = TfrmQRCode::QuietZone;
    QCOMPARE(picture.width(), (qr->Width + 2 * quiet) * scale);
    int wrong = 0;
    for (int y = 0; y < qr->Width; ++y)
      for (int x = 0; x < qr->Width; ++x) {
        // Samples the middle of each module, past the quiet zone, so that edges do not matter. A
        // dark pixel must match a set module of a code encoded here from the same address.
        const QColor pixel =
            picture.pixelColor((x + quiet) * scale + scale / 2, (y + quiet) * scale + scale / 2);
        if ((pixel.lightness() < 128) != qr->At(x, y)) ++wrong;
      }
    QCOMPARE(wrong, 0);
    QCOMPARE(picture.pixelColor(0, 0).lightness(), 255);  // the quiet zone
  }

  void voterList() {
    const int64_t poll = AddPolls({QString::fromUtf8("评选")})[0];
    const int64_t a = AddTarget(poll, "A"), b = AddTarget(poll, "B"), c = AddTarget(poll, "C");
    // Written in SQL to fix the user number at 7. The doubled quote stores the name as O'Neil,
    // which later tests a search text with an apostrophe.
    QVERIFY(
        Db().ExecSQL("insert into User (UserID,Username,Password,Name,Unit,Note,CreateDate) values "
                     "(7,'oneil','','O''Neil','Acme','',0)"));
    // Three votes in all: one guest vote for A, two for B. The captions follow from that: 1/3 is
    // 33.33%, 2/3 is 66.67%, and C has 0/3.
    Vote(poll, a, 0);
    Vote(poll, b, 7);
    Vote(poll, b, 999);  // a user who is gone
    const struct {
      int64_t target;
      const char* caption;
    } cases[] = {
        {a, "评选 - 【A】票数：1/3 (33.33%)"},
        {b, "评选 - 【B】票数：2/3 (66.67%)"},
        {c, "评选 - 【C】票数：0/3 (0%)"},
    };
    for (const auto& k : cases) {
      TfrmSelect list(Db(), &Main());
      // The poll and target must be set before PrepareList, which builds the caption and the rows
      // from them.
      list.SetPollTargetIDs(poll, k.target);
      list.PrepareList("User");
      QCOMPARE(list.windowTitle(), QString::fromUtf8(k.caption));
    }
    // With no votes in the poll there is no total to divide by, so the percentage is left blank.
    // That differs from C above, where 0 of 3 gives 0%.
    const int64_t empty = AddPolls({"e"})[0];
    TfrmSelect none(Db(), &Main());
    none.SetPollTargetIDs(empty, a);
    none.PrepareList("User");
    QCOMPARE(none.windowTitle(), QString::fromUtf8("e - 【A】票数：0/0 ()"));

    TfrmSelect guest(Db(), &Main());
    guest.SetPollTargetIDs(poll, a);
    guest.PrepareList("User");
    auto* grid = Child<QAbstractItemView>(&guest, "DBGrid");
    QCOMPARE(grid->model()->data(grid->model()->index(0, 1)).toString(), QString("Guest"));
    QCOMPARE(grid->model()->data(grid->model()->index(0, 2)).toString(), QString::fromUtf8("访客"));
    QVERIFY(grid->model()->data(grid->model()->index(0, 0)).toString().contains(':'));

    TfrmSelect voters(Db(), &Main());
    voters.SetPollTargetIDs(poll, b);
    voters.PrepareList("User");
    grid = Child<QAbstractItemView>(&voters, "DBGrid");
    // The vote of the missing user 999 still counts as a row, so the user's data must be joined
    // without dropping votes that have no match.
    QCOMPARE(grid->model()->rowCount(), 2);
    QStringList names;
    for (int r = 0; r < 2; ++r) names << grid->model()->data(grid->model()->index(r, 2)).toString();
    QVERIFY(names.contains("O'Neil") && names.contains(""));  // the missing user: empty
    // The list narrows as the text is set, without a button, and ignores case: "o'n" finds
    // "O'Neil". The username "oneil" has no apostrophe, so the match comes from the name.
    Child<QLineEdit>(&voters, "txtSearch")->setText("o'n");
    QCOMPARE(grid->model()->rowCount(), 1);
    QCOMPARE(grid->model()->data(grid->model()->index(0, 4)).toString(), QString("Acme"));
    QVERIFY(!grid->model()->data(grid->model()->index(0, 0)).toString().isEmpty());
    // A double click empties the search field and brings both rows back.
    QTest::mouseDClick(Child<QLineEdit>(&voters, "txtSearch"), Qt::LeftButton);
    QCOMPARE(Child<QLineEdit>(&voters, "txtSearch")->text(), QString());
    QCOMPARE(grid->model()->rowCount(), 2);

    // A voided vote stays in the list, marked, and leaves the caption's count.
    const int64_t row = Db().QueryInt64(
        "select max(JoinUserID) from JoinUser where PollID=?1 and TargetID=?2", {poll, b});
    QCOMPARE(MoveVotes(Db(), {row}, {static_cast<int32_t>(poll), false, "boss", "ballots", "test"}),
             int64_t{1});
    TfrmSelect marked(Db(), &Main());
    marked.SetPollTargetIDs(poll, b);
    marked.PrepareList("User");
    // Voiding lowers both numbers: B goes from 2 to 1 and the poll's total from 3 to 2, hence 50%.
    // The list itself keeps two rows, of which one carries the mark in column 12.
    QCOMPARE(marked.windowTitle(), QString::fromUtf8("评选 - 【B】票数：1/2 (50%)"));
    grid = Child<QAbstractItemView>(&marked, "DBGrid");
    QCOMPARE(grid->model()->rowCount(), 2);
    QStringList marks;
    for (int r = 0; r < 2; ++r)
      marks << grid->model()->data(grid->model()->index(r, 12)).toString();
    QCOMPARE(marks.count(QString::fromUtf8("已作废")), 1);
    QCOMPARE(marks.count(QString()), 1);
  }

  void browserFetchesInPacketsAndNavigates() {
    const int64_t poll = AddPolls({"p"})[0];
    const int64_t big = AddTarget(poll, "big"), hundred = AddTarget(poll, "hundred");
    const int64_t none = AddTarget(poll, "none");
    Vote(poll, big, 0, 250);
    Vote(poll, hundred, 0, 100);
    // Gives the state of the six navigation buttons as 0/1, the three backward ones first.
    auto enabled = [](QWidget* w) {
      QString state;
      for (const char* name :
           {"navFirst", "navPriorPage", "navPrior", "navNext", "navNextPage", "navLast"})
        state += Child<QToolButton>(w, name)->isEnabled() ? "1" : "0";
      return state;
    };

    TfrmSelect list(Db(), &Main());
    list.SetPollTargetIDs(poll, big);
    list.PrepareList("User");
    // The first packet brings 200 of the 250 rows. Going to the last row has to fetch the
    // remaining 50 before it can stand on index 249.
    QCOMPARE(list.FetchedRows(), 200);
    QCOMPARE(enabled(&list), QString("000111"));
    Child<QToolButton>(&list, "navLast")->click();
    QCOMPARE(list.FetchedRows(), 250);
    QCOMPARE(list.CurrentRow(), 249);
    QCOMPARE(enabled(&list), QString("111000"));

    TfrmSelect hundredRows(Db(), &Main());
    hundredRows.SetPollTargetIDs(poll, hundred);
    hundredRows.PrepareList("User");
    hundredRows.MoveBy(94);  // row 95
    QCOMPARE(enabled(&hundredRows), QString("111111"));
    // Five rows are left after index 94, fewer than a page, so the move stops at index 99 and the
    // forward buttons go off. The page back from index 2 is cut short at 0 in the same way.
    Child<QToolButton>(&hundredRows, "navNextPage")->click();
    QCOMPARE(hundredRows.CurrentRow(), 99);
    QCOMPARE(enabled(&hundredRows), QString("111000"));
    hundredRows.First();
    hundredRows.MoveBy(2);  // row 3
    Child<QToolButton>(&hundredRows, "navPriorPage")->click();
    QCOMPARE(hundredRows.CurrentRow(), 0);
    QCOMPARE(enabled(&hundredRows), QString("000111"));
    // Row 0 is current again, yet the backward buttons stay on. The start counts as reached when a
    // move runs into it or jumps there, not when a single step happens to land on the first row.
    Child<QToolButton>(&hundredRows, "navNext")->click();
    Child<QToolButton>(&hundredRows, "navPrior")->click();  // back the whole way: not at the start
    QCOMPARE(enabled(&hundredRows), QString("111111"));

    TfrmSelect empty(Db(), &Main());
    empty.SetPollTargetIDs(poll, none);
    empty.PrepareList("User");
    QCOMPARE(enabled(&empty), QString("000000"));
  }

  void copyMakesAnIndependentOfflinePoll() {
    const int64_t poll = AddPolls({QString::fromUtf8("原投票")}, 1)[0];
    const int64_t t1 = AddTarget(poll, "t1"), t2 = AddTarget(poll, "t2");
    const std::string p = std::to_string(poll);
    // The file name carries the poll number as well as the folder, so a copy has to rename the
    // file and not just move it to a new folder.
    const fs::path note = Web() / "Attachment/Note/Poll" / p / ("Poll_" + p + "_1.png");
    Touch(note);
    Touch(Web() / ("Attachment/Poll/" + p + ".png"));
    Db().RunTransaction([&] {
      InsertAttachment(Db(), TAttachmentHost::Poll, poll, fs::absolute(note).string(), "a.png");
      SetPollIntroImageStep(Db(), poll, "Attachment/Poll/" + p + ".png");
      SetPollContentStep(
          Db(), poll, "<img src=\"Attachment/Note/Poll/" + p + "/Poll_" + p + "_1.png\" border=0>");
      // Settings the copy must take over, in contrast to Active, which is 1 in the original and
      // must be 0 in the copy.
      Db().Execute("update Poll set AllowVotes=3,CanRepost=0 where PollID=?1", {poll});
    });
    Home()->LoadPollList(1);
    Select(poll);
    // The copy is already stored when the editor opens on it. Rejecting the editor discards
    // nothing, and the row is still read below.
    WhenShown<TfrmSetPoll>([](TfrmSetPoll* editor) {
      QCOMPARE(Child<QLineEdit>(editor, "txtTitle")->text(), QString::fromUtf8("原投票 - 副本"));
      editor->reject();
    });
    Child<QAction>(&Main(), "acCopyPoll")->trigger();
    const int64_t copy = Int("select max(PollID) from Poll");
    QVERIFY(copy != poll);
    const std::string q = std::to_string(copy);
    const auto row = Db().GetTable(
        "select Title,Active,AllowVotes,CanRepost,IntroImage,Content from Poll where PollID=?1",
        {copy});
    QCOMPARE(row->FieldAsString(0), std::string("原投票 - 副本"));
    QCOMPARE(row->FieldAsInteger(1), int64_t{0});
    QCOMPARE(row->FieldAsInteger(2), int64_t{3});
    QCOMPARE(row->FieldAsInteger(3), int64_t{0});
    QCOMPARE(row->FieldAsString(4), "Attachment/Poll/" + q + ".png");
    // Both the file and the reference in the content are rewritten. If poll 1 is copied as poll 2,
    // "Attachment/Note/Poll/1/Poll_1_1.png" becomes "Attachment/Note/Poll/2/Poll_2_2.png".
    const std::string copiedNote = "Attachment/Note/Poll/" + q + "/Poll_" + q + "_2.png";
    QCOMPARE(row->FieldAsString(5), "<img src=\"" + copiedNote + "\" border=0>");
    QCOMPARE(Int("select count(*) from Attachment where HostID=?1 and AttachmentTypeID=0", {copy}),
             int64_t{1});
    // The targets are linked, not duplicated: the copy has two links while the Target table still
    // holds two rows.
    QCOMPARE(Int("select count(*) from JoinTarget where PollID=?1", {copy}), int64_t{2});
    QCOMPARE(Int("select count(*) from Target"), int64_t{2});

    // Deleting the original leaves the copy whole.
    Home()->LoadPollList(1);
    Select(poll);
    console_->Answer("yes");
    Child<QAction>(&Main(), "acDeletePoll")->trigger();
    // The pictures survive because the copy has its own files under its own number. The targets
    // survive because the copy still links to them, the same rule as in
    // deleteCascadeKeepsSharedTargets.
    QVERIFY(fs::exists(Web() / ("Attachment/Poll/" + q + ".png")));
    QVERIFY(fs::exists(Web() / copiedNote));
    QCOMPARE(Int("select count(*) from JoinTarget where PollID=?1", {copy}), int64_t{2});
    QCOMPARE(Int("select count(*) from Target where TargetID in (?1,?2)", {t1, t2}), int64_t{2});
  }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(HomeTest)
#include "HomeTest.moc"
