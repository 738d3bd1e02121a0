// The console's main window, for real, on the offscreen platform. Dialogs
// are answered through the dialog hook.
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <deque>

#include "console/Dialogs.h"
#include "console/HomeForm.h"
#include "console/MainWindow.h"
#include "console/SingleInstance.h"
#include "core/IniFile.h"
#include "core/InstanceLock.h"
#include "program/commands/CommandLine.h"
#include "site/HttpServerVote.h"

using namespace quorin;

namespace {

// Port 0 lets the system pick a port. The listener closes when s goes out of scope, so the number
// comes back unreserved and the console under test can bind it.
int FreePort() {
  QTcpServer s;
  s.listen(QHostAddress::Any, 0);
  return s.serverPort();
}

// A control of the window by its object name (the test fails without it).
template <typename T>
T* Control(QWidget& window, const char* name) {
  // findChild searches the whole tree below the window and matches type and name together, so a
  // control that changes its class is reported as missing too. qFatal ends the whole test program,
  // not just the running case.
  T* control = window.findChild<T*>(name);
  if (!control) qFatal("no control named %s", name);
  return control;
}

// Loads the file from disk on each call, so a case sees what was really written, not what the
// window holds. A missing key gives "", which then fails the caller's comparison instead of
// throwing.
std::string ConfigValue(const QString& home, const char* key) {
  TIniFile ini;
  ini.Load((home + "/Config.ini").toStdString());
  return ini.Read("Global", key).value_or("");
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each one. All cases share one home folder, so the Config.ini and database one case leaves
// are what the next one starts with. A case that needs a different state has to set it up itself,
// and a case that adds a file others would notice has to remove it.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // The home folder for the whole run, removed with the test object.
  QTemporaryDir dir_;
  // Replies for the coming dialogs, taken from the front, one per dialog. An entry of nullopt
  // cancels its dialog, and so does an empty queue.
  std::deque<std::optional<QString>> answers_;
  // Each dialog the hook saw, in order, as "caption|text"; the cases compare against that joined
  // form.
  QStringList asked_;

  // The port given here wins over the one in Config.ini, which may still hold the port of an
  // earlier case; closingWritesActiveServer checks that this port is the one saved.
  TStartUpOptions Options(int port) {
    TStartUpOptions o;
    o.Home = dir_.path().toStdString();
    o.Port = port;
    return o;
  }

 private slots:
  // Also called from within databaseMenuRunsItsCommands to put the usual hook back after a special
  // one, so it must stay free of anything meant to happen just once per case.
  void init() {
    asked_.clear();
    answers_.clear();
    SetDialogHook([this](const QString& caption, const QString& text) -> std::optional<QString> {
      asked_ << caption + "|" + text;
      // Stays nullopt when no reply is queued, so an unexpected dialog is cancelled and shows up
      // in asked_ instead of blocking the run.
      std::optional<QString> answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    });
  }
  // The hook's lambda captures this; an empty function takes its place so that it is not left
  // installed after the case.
  void cleanup() { SetDialogHook({}); }

  // One button both starts and stops the service, so its text has to follow the server's state.
  // The port, the timeout and the restore command are locked while it runs; the second click must
  // bring the text and the port field back.
  void startAndStopToggleTheLook() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    auto* service = Control<QToolButton>(w, "btnService");
    auto* port = Control<QLineEdit>(w, "txtPort");
    QCOMPARE(w.windowTitle(), QString::fromUtf8("Varneq投票在线 v1.0 - 服务器管理"));
    QCOMPARE(service->text(), QString::fromUtf8("开始服务"));
    QVERIFY(port->isEnabled());
    service->click();
    QVERIFY(w.Program().Server()->IsActive());
    QCOMPARE(service->text(), QString::fromUtf8("停止服务"));
    QVERIFY(!port->isEnabled());
    QVERIFY(!Control<QLineEdit>(w, "txtTimeout")->isEnabled());
    QVERIFY(!Control<QAction>(w, "acRestoreData")->isEnabled());
    service->click();
    QVERIFY(!w.Program().Server()->IsActive());
    QCOMPARE(service->text(), QString::fromUtf8("开始服务"));
    QVERIFY(port->isEnabled());
  }

  // Count and order are both fixed here, so another template in the list fails this case.
  // "Default" has to be the chosen entry, not just the first.
  void theTemplateListOffersThePagesForPhones() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    auto* list = Control<QComboBox>(w, "selTemplate");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), QString("Default"));
    QCOMPARE(list->itemText(1), QString("Mobile"));
    QCOMPARE(list->currentText(), QString("Default"));
  }

  void missingPassphraseIsShownWithoutADialog() {
    // Has to happen before the window is built, because the message comes from start-up. The
    // variable is gone for the whole process, so the later cases and the programs they start run
    // without it as well.
    qunsetenv("QUORIN_DB_PASSPHRASE");
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    QVERIFY(asked_.isEmpty());
    QVERIFY(w.statusBar()->currentMessage().startsWith(QString::fromUtf8("未设置数据库口令")));
  }

  // The refill happens as soon as the text becomes empty, with no loss of focus needed. The
  // timeout goes to 0, the lowest value it accepts, and not to the 60 that a missing key gives.
  void emptiedFieldsRefill() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    auto* port = Control<QLineEdit>(w, "txtPort");
    auto* timeout = Control<QLineEdit>(w, "txtTimeout");
    port->clear();
    timeout->clear();
    QCOMPARE(port->text(), QString("80"));
    QCOMPARE(timeout->text(), QString("0"));
  }

  // Covers three stages in turn: what typing lets in, what starting the service refuses, and what
  // closing the window writes.
  void outOfRangeFieldsAreRefused() {
    const int free = FreePort();
    TfrmMain w(Options(free));
    QVERIFY(w.StartedUp());
    auto* service = Control<QToolButton>(w, "btnService");
    auto* port = Control<QLineEdit>(w, "txtPort");
    auto* timeout = Control<QLineEdit>(w, "txtTimeout");
    // Typing cannot make an out-of-range number.
    port->selectAll();
    // The fifth digit would make 70000, above 65535, so that key is dropped and 7000 stays. In the
    // same way the fourth 9 of the timeout would pass 2880, which leaves 999.
    QTest::keyClicks(port, "70000");
    QCOMPARE(port->text(), QString("7000"));
    timeout->selectAll();
    QTest::keyClicks(timeout, "9999");
    QCOMPARE(timeout->text(), QString("999"));
    // A value put there otherwise is refused before the service starts.
    const QString portMessage = QString::fromUtf8("错误|端口必须是 1 到 65535 之间的整数。");
    // setText goes past the check that typing meets, so these reach the click: one above the
    // range, one just below it, a negative and a word. Each must give the same single message and
    // leave the server stopped.
    for (const char* text : {"70000", "0", "-1", "abc"}) {
      port->setText(text);
      asked_.clear();
      service->click();
      QCOMPARE(asked_, QStringList{portMessage});
      QVERIFY(!w.Program().Server()->IsActive());
    }
    // The port is made valid again so that the timeout is the one thing left to refuse.
    port->setText(QString::number(free));
    timeout->setText("9999");
    asked_.clear();
    service->click();
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].startsWith(QString::fromUtf8("错误|超时必须是 0 到 2880 之间的分钟数")));
    QVERIFY(!w.Program().Server()->IsActive());
    // ... and is not saved at close: the file keeps what it had.
    asked_.clear();
    QVERIFY(w.close());
    QCOMPARE(asked_.size(), 1);
    // Each field is judged on its own at close: the timeout of 9999 is dropped and the file keeps
    // 60, while the valid port beside it is still written.
    QCOMPARE(ConfigValue(dir_.path(), "SessionTimeout"), std::string("60"));
    QCOMPARE(ConfigValue(dir_.path(), "Port"), std::to_string(free));
  }

  // ActiveServer records whether the service was running when the window closed, and the next
  // start acts on it. The inner blocks destroy the first window before the second opens, because a
  // home folder is held by one program at a time.
  void closingWritesActiveServer() {
    const int port = FreePort();
    {
      TfrmMain w(Options(port));
      QVERIFY(w.StartedUp());
      Control<QToolButton>(w, "btnService")->click();
      QVERIFY(w.close());
    }
    QCOMPARE(ConfigValue(dir_.path(), "ActiveServer"), std::string("1"));
    QCOMPARE(ConfigValue(dir_.path(), "Port"), std::to_string(port));
    {
      TfrmMain w(Options(FreePort()));  // ActiveServer 1: starts running
      QVERIFY(w.Program().Server()->IsActive());
      // Stopping before the close is what turns the stored 1 back into 0; the cases after this one
      // rely on a console that does not start its service by itself.
      Control<QToolButton>(w, "btnService")->click();
      QVERIFY(w.close());
    }
    QCOMPARE(ConfigValue(dir_.path(), "ActiveServer"), std::string("0"));
  }

  // With no reply queued, the dialog that proposes another port is cancelled. The start-up then
  // has to end without leaving a settings file.
  void takenPortCancelEndsWithoutWriting() {
    // Keeps listening until the case ends, so the port is still taken when the window checks it.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::Any, 0));
    // Earlier cases wrote this file into the shared folder; without the removal the last check
    // could not tell whether this start-up wrote it.
    QFile::remove(dir_.path() + "/Config.ini");
    TfrmMain w(Options(busy.serverPort()));
    QVERIFY(!w.StartedUp());
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].startsWith(
        QString::fromUtf8("端口 %1 已被占用，请尝试使用新端口|推荐端口 (1024-65535)")
            .arg(busy.serverPort())));
    QVERIFY(!QFile::exists(dir_.path() + "/Config.ini"));
  }

  // The steps build on each other: the backup made first is the one restored later, and Quorin.bak
  // must be absent until the database is really cleared. Moving a step means checking what the
  // later ones expect to find.
  void databaseMenuRunsItsCommands() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    const QString backup = dir_.path() + "/Database/mine.bak";
    // Back up: the dialog proposes today's name in Database/; the answer is used.
    answers_ = {backup, QString("ok")};
    Control<QAction>(w, "acBackupData")->trigger();
    QCOMPARE(asked_.size(), 2);
    QVERIFY(
        asked_[0].startsWith(QString::fromUtf8("备份数据库|") + dir_.path() + "/Database/Quorin_"));
    QCOMPARE(asked_[1], QString::fromUtf8("提示|数据库备份完成"));
    QVERIFY(QFile::exists(backup));
    // The window has to be usable again once the work is over.
    QVERIFY(w.isEnabled());
    // Clear: No changes nothing; Yes clears.
    asked_.clear();
    answers_ = {QString("no")};
    Control<QAction>(w, "acClearData")->trigger();
    QCOMPARE(asked_, QStringList{QString::fromUtf8("警告|是否清空并初始化数据库？")});
    // This file appears when a clear goes through, so its absence shows that "no" stopped the
    // command before it touched anything.
    QVERIFY(!QFile::exists(dir_.path() + "/Database/Quorin.bak"));
    // When the notice comes, the poll list already shows the cleared database.
    QVERIFY(w.Program().Votes()->ExecSQL("insert into Poll (Title,CreateDate) values ('p',0)"));
    auto* polls = Control<QTreeWidget>(w, "lstPolls");
    w.findChild<TfrmHome*>()->LoadPollList(1);
    QCOMPARE(polls->topLevelItemCount(), 1);
    // Starts at -1 so that a notice that never came is not mistaken for an empty list.
    int rowsWhenTold = -1;
    // Counts the rows at the moment the notice is shown. A count taken after trigger() returns
    // would also pass if the list were refreshed only after the notice. This hook says "yes" to
    // every dialog and leaves answers_ alone.
    SetDialogHook([&](const QString& caption, const QString& text) -> std::optional<QString> {
      asked_ << caption + "|" + text;
      if (text == QString::fromUtf8("数据库清空完成")) rowsWhenTold = polls->topLevelItemCount();
      return QString("yes");
    });
    asked_.clear();
    Control<QAction>(w, "acClearData")->trigger();
    // Copied first because init() empties asked_. init() then replaces the hook above, which
    // refers to locals of this case and must not outlive them.
    const QStringList told = asked_;
    init();
    QCOMPARE(told.last(), QString::fromUtf8("提示|数据库清空完成"));
    QCOMPARE(rowsWhenTold, 0);
    QVERIFY(QFile::exists(dir_.path() + "/Database/Quorin.bak"));
    // Restore the backup; cancelling the dialog does nothing.
    asked_.clear();
    // One queued cancel: the file dialog is the only one that may appear, with neither a question
    // nor a notice after it.
    answers_ = {std::nullopt};
    Control<QAction>(w, "acRestoreData")->trigger();
    QCOMPARE(asked_.size(), 1);
    asked_.clear();
    answers_ = {backup, QString("ok")};
    Control<QAction>(w, "acRestoreData")->trigger();
    QCOMPARE(asked_.last(), QString::fromUtf8("提示|数据库还原完成。"));
    asked_.clear();
    Control<QAction>(w, "acZipData")->trigger();
    QCOMPARE(asked_.last(), QString::fromUtf8("提示|数据库压缩完成"));
    // While the service runs only the backup is there, and it works.
    Control<QToolButton>(w, "btnService")->click();
    for (const char* name : {"acZipData", "acClearData", "acRestoreData"})
      QVERIFY(!Control<QAction>(w, name)->isEnabled());
    QVERIFY(Control<QAction>(w, "acBackupData")->isEnabled());
    // The first backup is deleted so that the file found at the end can only come from the backup
    // made while the service runs.
    QFile::remove(backup);
    asked_.clear();
    answers_ = {backup, QString("ok")};
    Control<QAction>(w, "acBackupData")->trigger();
    QCOMPARE(asked_.last(), QString::fromUtf8("提示|数据库备份完成"));
    QVERIFY(QFile::exists(backup));
    Control<QToolButton>(w, "btnService")->click();
  }

  // Relies on the shared folder not asking for a running service, since the question comes only
  // when it is stopped. Declining must leave it stopped.
  void websiteAsksWhenStopped() {
    TfrmMain w(Options(FreePort()));
    answers_ = {QString("no")};
    Control<QAction>(w, "acWebsite")->trigger();
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].endsWith(QString::fromUtf8("Varneq投票服务器已停止，是否启动？")));
    QVERIFY(!w.Program().Server()->IsActive());
  }

  void manualOpensTheFoldersOwnElseTheShippedOne() {
    TfrmMain w(Options(FreePort()));
    // The shipped manual, found beside the program (here: its source tree).
    Control<QAction>(w, "acManual")->trigger();
    // Opening an address goes through the dialog hook as well, so no browser starts and the
    // address can be read from asked_.
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].startsWith(QString::fromUtf8("打开网址|file:///")));
    QVERIFY(asked_[0].endsWith("/manual/zh.html"));
    // Everything after the first '|' is the address; it is turned back into a path so that the
    // file itself can be checked.
    const QString shipped = QUrl(asked_[0].section('|', 1)).toLocalFile();
    QVERIFY(QFile::exists(shipped));
    QVERIFY(QFile(shipped).size() > 1000);
    // A manual of the administrator's own in the program folder comes first.
    const QString own = dir_.filePath(QString::fromUtf8("使用手册.doc"));
    QFile file(own);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    Control<QAction>(w, "acManual")->trigger();
    QCOMPARE(asked_.last(), QString::fromUtf8("打开网址|") + QUrl::fromLocalFile(own).toString());
    QVERIFY(QFile::remove(own));  // the folder serves the next cases too
  }

  void sideBarEntriesRunTheirActions() {
    TfrmMain w(Options(FreePort()));
    auto* side = Control<QListWidget>(w, "lstSideBar");
    QStringList names;
    for (QAction* a : w.findChildren<QAction*>())
      if (a->objectName().startsWith("ac")) names << a->objectName();
    names.sort();
    // The side bar's five, the database menu's four and the poll list's eight.
    QCOMPARE(names, (QStringList{"acAbout", "acBackupData", "acClearData", "acCopyPoll",
                                 "acDeletePoll", "acEditPoll", "acExportResult", "acManual",
                                 "acNewPoll", "acQRCode", "acResetHome", "acRestoreData",
                                 "acServer", "acSetHome", "acUsers", "acWebsite", "acZipData"}));
    const auto items = side->findItems(QString::fromUtf8("打开使用手册"), Qt::MatchContains);
    QCOMPARE(items.size(), 1);
    // The group's line folds the entries away and back.
    QListWidgetItem* group = side->item(0);
    QCOMPARE(group->text(), QString::fromUtf8("系统功能"));
    // The list's own signal is emitted in place of a mouse click, so the window need not be shown.
    emit side->itemClicked(group);
    QVERIFY(items[0]->isHidden());
    emit side->itemClicked(group);
    QVERIFY(!items[0]->isHidden());
    QVERIFY(asked_.isEmpty());
    emit side->itemClicked(items[0]);
    QCOMPARE(asked_.size(), 1);
    // The shipped manual is expected here, which holds only because the case before removed the
    // administrator's own from the shared folder.
    QVERIFY(asked_[0].endsWith("/manual/zh.html"));
  }

  void folderHeldByTheServerShowsOneMessage() {
    // Declared before the window, so the lock is held for the window's whole life. Start-up must
    // stop with a single message that names the folder.
    TInstanceLock server;  // what the headless server holds while it runs
    QVERIFY(server.Acquire(dir_.path().toStdString()));
    TfrmMain w(Options(FreePort()));
    QVERIFY(!w.StartedUp());
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].startsWith(QString::fromUtf8("错误|另一个Varneq投票在线程序")));
    QVERIFY(asked_[0].contains(dir_.path()));
  }

  void secondCopyDuringStartUpHandsOver() {
    // The first console waits in its port dialog; a second one started on
    // the same folder meanwhile hands over to it and ends without a window.
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::Any, 0));
    // A home of its own, so that the two real programs do not meet the files of the other cases.
    const QString home = dir_.path() + "/handover";
    QProcess first;
    // This is a separate process without the dialog hook, so its port dialog really stays open and
    // keeps the program in start-up.
    first.start(QUORIN_PATH, {"--home", home, "--port", QString::number(busy.serverPort())});
    // Its start-up has opened the databases: next comes the port check.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home + "/Database/Quorin.db"), 15000);
    // The database file appears a little before the dialog does; this pause lets the first program
    // get there.
    QTest::qWait(300);
    QProcess second;
    second.start(QUORIN_PATH, {"--home", home});
    // A copy that went on would wait in an error box of its own.
    const bool ended = second.waitForFinished(10000);
    // A failed QVERIFY leaves the case at once, so the stuck program is ended before the check.
    if (!ended) second.kill();
    QVERIFY(ended);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);  // still in its port dialog
    // Nobody can answer its dialog, so it is killed, and the wait makes sure it is gone before the
    // folder is removed.
    first.kill();
    first.waitForFinished(5000);
  }

  // Help that was asked for goes to standard output with exit code 0. A wrong command line puts
  // the same usage text on standard error with exit code 2; here "--port" lacks its value and
  // "--demo" is refused by the console.
  void consoleCommandLine() {
    QProcess help;
    help.start(QUORIN_PATH, {"--help"});
    QVERIFY(help.waitForFinished(15000));
    QCOMPARE(help.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(help.readAllStandardOutput()),
             QString::fromStdString(Usage(TProgramKind::Console)));
    for (const QStringList& wrong : {QStringList{"--port"}, QStringList{"--demo"}}) {
      QProcess p;
      p.start(QUORIN_PATH, wrong);
      QVERIFY(p.waitForFinished(15000));
      QCOMPARE(p.exitCode(), 2);
      QVERIFY(QString::fromUtf8(p.readAllStandardError())
                  .contains(QString::fromStdString(Usage(TProgramKind::Console))));
    }
  }

  void copyFileWithProgress() {
    const QString src = dir_.path() + "/src.bin", dst = dir_.path() + "/dst.bin";
    // An empty file has to give an empty copy, not a missing one. Each round also writes over the
    // copy of the round before, and the last leaves 5000 bytes in the source for the step below.
    for (int size : {0, 2048, 5000}) {
      QFile f(src);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(QByteArray(size, 'q'));
      f.close();
      CopyFileWithProgress(nullptr, src, dst);
      QFile out(dst);
      QVERIFY(out.open(QIODevice::ReadOnly));
      QCOMPARE(out.readAll(), QByteArray(size, 'q'));
    }
    // A full disk: the copy fails instead of looking finished.
    bool failed = false;
    try {
      // On Linux every write to this device fails for lack of space, which stands in for a full
      // disk.
      CopyFileWithProgress(nullptr, src, "/dev/full");
    } catch (const std::runtime_error&) {
      failed = true;
    }
    QVERIFY(failed);
    // Cleaning up after a failed copy must not delete the target or put a regular file in its
    // place when the target is a device.
    QVERIFY(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
  }

  void secondInstanceHandsOver() {
    // Built from a path no window here uses as its home, so the first call is sure to find nobody.
    const QString name = InstanceName(dir_.path() + "/instance");
    QVERIFY(!HandOverToRunningCopy(name));  // nobody runs yet
    TInstanceServer first(name);
    QVERIFY(first.Listening());
    QSignalSpy spy(&first, &TInstanceServer::activated);
    bool handedOver = false;
    // Queued so that it runs inside the event loop that QTRY_COMPARE turns, where the listening
    // side in this same thread can be served too.
    QTimer::singleShot(0, [&] { handedOver = HandOverToRunningCopy(name); });
    QTRY_COMPARE(spy.count(), 1);
    QTRY_VERIFY(handedOver);
  }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// below, after the class.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
