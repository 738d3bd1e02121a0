// The console's main window, for real, on the offscreen platform. Dialogs
// are answered through the dialog hook.
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocalSocket>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <deque>

#include "console/Dialogs.h"
#include "console/MainWindow.h"
#include "console/SingleInstance.h"
#include "core/IniFile.h"
#include "web/HttpServerVote.h"

using namespace quorin;

namespace {

int FreePort() {
  QTcpServer s;
  s.listen(QHostAddress::Any, 0);
  return s.serverPort();
}

std::string ConfigValue(const QString& home, const char* key) {
  TIniFile ini;
  ini.Load((home + "/Config.ini").toStdString());
  return ini.Read("Global", key).value_or("");
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  std::deque<std::optional<QString>> answers_;
  QStringList asked_;

  TStartUpOptions Options(int port) {
    TStartUpOptions o;
    o.Home = dir_.path().toStdString();
    o.Port = port;
    return o;
  }

 private slots:
  void init() {
    asked_.clear();
    answers_.clear();
    SetDialogHook([this](const QString& caption, const QString& text) -> std::optional<QString> {
      asked_ << caption + "|" + text;
      std::optional<QString> answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    });
  }
  void cleanup() { SetDialogHook({}); }

  void startAndStopToggleTheLook() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    QCOMPARE(w.windowTitle(), QString::fromUtf8("Varneq投票在线 v1.0 - 服务器管理"));
    QCOMPARE(w.btnService->text(), QString::fromUtf8("开始服务"));
    QVERIFY(w.txtPort->isEnabled());
    w.btnService->click();
    QVERIFY(w.Program().Server()->IsActive());
    QCOMPARE(w.btnService->text(), QString::fromUtf8("停止服务"));
    QVERIFY(!w.txtPort->isEnabled());
    QVERIFY(!w.txtTimeout->isEnabled());
    QVERIFY(!w.btnDatabase->isEnabled());
    w.btnService->click();
    QVERIFY(!w.Program().Server()->IsActive());
    QCOMPARE(w.btnService->text(), QString::fromUtf8("开始服务"));
    QVERIFY(w.txtPort->isEnabled());
  }

  void emptiedFieldsRefill() {
    TfrmMain w(Options(FreePort()));
    QVERIFY(w.StartedUp());
    w.txtPort->clear();
    w.txtTimeout->clear();
    QCOMPARE(w.txtPort->text(), QString("80"));
    QCOMPARE(w.txtTimeout->text(), QString("0"));
  }

  void closingWritesActiveServer() {
    const int port = FreePort();
    {
      TfrmMain w(Options(port));
      QVERIFY(w.StartedUp());
      w.btnService->click();
      QVERIFY(w.close());
    }
    QCOMPARE(ConfigValue(dir_.path(), "ActiveServer"), std::string("1"));
    QCOMPARE(ConfigValue(dir_.path(), "Port"), std::to_string(port));
    {
      TfrmMain w(Options(FreePort()));  // ActiveServer 1: starts running
      QVERIFY(w.Program().Server()->IsActive());
      w.btnService->click();
      QVERIFY(w.close());
    }
    QCOMPARE(ConfigValue(dir_.path(), "ActiveServer"), std::string("0"));
  }

  void takenPortCancelEndsWithoutWriting() {
    QTcpServer busy;
    QVERIFY(busy.listen(QHostAddress::Any, 0));
    QFile::remove(dir_.path() + "/Config.ini");
    TfrmMain w(Options(busy.serverPort()));
    QVERIFY(!w.StartedUp());
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].startsWith(
        QString::fromUtf8("端口 %1 已被占用，请尝试使用新端口|推荐端口 (1024-65535)")
            .arg(busy.serverPort())));
    QVERIFY(!QFile::exists(dir_.path() + "/Config.ini"));
  }

  void websiteAsksWhenStopped() {
    TfrmMain w(Options(FreePort()));
    answers_ = {QString("no")};
    w.OpenWebsite();
    QCOMPARE(asked_.size(), 1);
    QVERIFY(asked_[0].endsWith(QString::fromUtf8("Varneq投票服务器已停止，是否启动？")));
    QVERIFY(!w.Program().Server()->IsActive());
    w.OpenManual();
    QVERIFY(asked_[1].endsWith(QString::fromUtf8("找不到文件：使用手册.doc")));
  }

  void copyFileWithProgress() {
    const QString src = dir_.path() + "/src.bin", dst = dir_.path() + "/dst.bin";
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
      CopyFileWithProgress(nullptr, src, "/dev/full");
    } catch (const std::runtime_error&) {
      failed = true;
    }
    QVERIFY(failed);
    QVERIFY(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
  }

  void secondInstanceHandsOver() {
    const QString name = InstanceName(dir_.path() + "/instance");
    QVERIFY(!HandOverToRunningCopy(name));  // nobody runs yet
    TInstanceServer first(name);
    QVERIFY(first.Listening());
    QSignalSpy spy(&first, &TInstanceServer::activated);
    bool handedOver = false;
    QTimer::singleShot(0, [&] { handedOver = HandOverToRunningCopy(name); });
    QTRY_COMPARE(spy.count(), 1);
    QTRY_VERIFY(handedOver);
  }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
