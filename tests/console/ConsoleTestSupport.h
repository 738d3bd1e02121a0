// What the console's window tests share: a free port, a console started in a
// fresh program folder, controls by object name, answers for the dialog hook
// and a way to fill in a modal dialog once it shows.
#pragma once

#include <QApplication>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>

#include "console/Dialogs.h"
#include "console/MainWindow.h"

namespace quorin::test {

inline int FreePort() {
  QTcpServer s;
  s.listen(QHostAddress::Any, 0);
  return s.serverPort();
}

// A child by object name (the test ends without it).
template <typename T>
T* Child(QObject* parent, const char* name) {
  T* child = parent->findChild<T*>(name);
  if (!child) qFatal("no child named %s", name);
  return child;
}

// Runs `fill` on the modal dialog of type T once it shows; the command that
// opens it is still running then.
template <typename T, typename F>
void WhenShown(F fill) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fill] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      fill(dialog);
    }
  });
  timer->start();
}

// A started console in a fresh program folder, with the dialog hook answering
// from a queue (no answer: cancel) and recording "caption|text" of each ask.
class TConsole {
 public:
  TConsole() {
    TStartUpOptions options;
    options.Home = (dir_.path() + "/home").toStdString();
    options.Port = FreePort();
    qputenv("QUORIN_DB_PASSPHRASE", "console tests");
    main_ = std::make_unique<TfrmMain>(options);
    SetDialogHook([this](const QString& caption, const QString& text) -> std::optional<QString> {
      Asked << caption + "|" + text;
      std::optional<QString> answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    });
  }
  ~TConsole() {
    SetDialogHook({});
    main_.reset();
  }

  TfrmMain& Main() { return *main_; }
  QString Folder() const { return dir_.path(); }
  void Answer(std::optional<QString> answer) { answers_.push_back(std::move(answer)); }

  QStringList Asked;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<TfrmMain> main_;
  std::deque<std::optional<QString>> answers_;
};

}  // namespace quorin::test
