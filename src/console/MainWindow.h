// TfrmMain: the console's main window. It runs start-up while it is built
// (its fields show the configured port, time-out and template), starts and
// stops the voting service, shows the service state (service button, status
// picture, connection gauge, tray icon), opens the site and the manual, and
// runs shutdown with the settings saved when it closes. Console thread only.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <memory>

#include "Dialogs.h"
#include "core/StartUp.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;

namespace quorin {

class TfrmMain : public QMainWindow, public TStartUpUi {
  Q_OBJECT
 public:
  explicit TfrmMain(const TStartUpOptions& options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // False when start-up could not go on (its message was shown); the
  // program then ends without showing the window.
  bool StartedUp() const { return startedUp_; }
  TProgram& Program() { return program_; }

  // TStartUpUi
  void ShowError(const std::string& message) override;
  std::optional<std::string> AskPort(const std::string& caption, const std::string& prompt,
                                     const std::string& suggestion) override;
  void ShowServiceState(bool stopped) override;

  // Commands.
  void ToggleService();
  void OpenWebsite();
  void OpenManual();
  void ShowAbout();
  void EmbedPage(const QString& caption, QWidget* page, bool toolBarVisible);
  void BringToFront();

  TOpenFileDialog& OpenFileDialog() { return openFile_; }

  // Controls, named as the console names them (tests use them).
  QLineEdit* txtPort = nullptr;
  QLineEdit* txtTimeout = nullptr;
  QComboBox* selTemplate = nullptr;
  QComboBox* selRegister = nullptr;
  QToolButton* btnService = nullptr;
  QToolButton* btnDatabase = nullptr;
  QLabel* lblStatus = nullptr;
  QProgressBar* gauge = nullptr;
  QListWidget* lstSideBar = nullptr;
  QSystemTrayIcon* tray = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void FillFromConfiguration();
  void TrayClicked();

  TProgram program_;
  TStartUpOptions options_;
  bool startedUp_ = false;
  bool shutDown_ = false;
  QStackedWidget* content_ = nullptr;
  QWidget* homePage_ = nullptr;
  QTimer trayTimer_;
  int trayFrame_ = 0;
  TOpenFileDialog openFile_;
};

}  // namespace quorin
