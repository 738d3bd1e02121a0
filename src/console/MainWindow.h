// TfrmMain: the console's main window. It runs start-up while it is built
// (its fields show the configured port, time-out and template), starts and
// stops the voting service, shows the service state (service button, status
// picture, connection gauge, tray icon), opens the site and the manual, and
// runs shutdown with the settings saved when it closes. Console thread only.
//
// Its controls carry object names in the console's naming (txtPort,
// txtTimeout, selTemplate, selRegister, btnService, btnDatabase, lblStatus, lblBackup,
// gauge, lstSideBar, and frmHome: the poll list manager in the content
// area) and the side bar's entries are the actions acServer, acUsers,
// acWebsite, acManual and acAbout; tests find them by those names.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "ConsoleShell.h"
#include "Dialogs.h"
#include "program/Program.h"
#include "program/editing/Attachments.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QSystemTrayIcon;
class QToolButton;

namespace quorin {

class THTMLEdit;
class TInstanceServer;
class TfrmHome;

class TfrmMain : public QMainWindow, public TProgramUi, public TConsoleShell {
  Q_OBJECT
 public:
  // Runs start-up. `instances`, when given, brings this console (or, while
  // it is still starting, its open dialog) to the front for every later
  // start of the console on the same folder, from before start-up on.
  explicit TfrmMain(const TStartUpOptions& options, TInstanceServer* instances = nullptr,
                    QWidget* parent = nullptr);
  ~TfrmMain() override;

  // False when start-up could not go on (its message was shown); the
  // program then ends without showing the window.
  bool StartedUp() const { return startedUp_; }
  TProgram& Program() override { return program_; }

  // TProgramUi
  void ShowError(const std::string& message) override;
  std::optional<std::string> AskPort(const std::string& caption, const std::string& prompt,
                                     const std::string& suggestion) override;
  void ShowWarning(const std::string& message) override;
  void ShowServiceState(bool stopped) override;
  void ShowRequestCount(int requests) override;
  void ShowBackupState(const std::string& text) override;

  // Commands.
  void ToggleService();
  // The database menu (acZipData, acClearData, acBackupData, acRestoreData).
  void CompactDatabase();
  void ClearDatabase();
  void BackupDatabase();
  void RestoreDatabase();
  void OpenWebsite();
  void OpenManual();
  void ShowAbout();
  // The visitor accounts window, modal.
  void ShowUsers();
  void EmbedPage(const QString& caption, QWidget* page, bool toolBarVisible);
  // Restores and raises the window, or the dialog open over it (the port
  // dialog while start-up still runs).
  void BringToFront();

  TOpenFileDialog& OpenFileDialog() { return openFile_; }
  // The port field as typed.
  QString PortText() const override;

  // Asks for a file of the media kind, files it as an attachment of a poll
  // (hostId 0: a poll not stored yet) or a target and inserts the HTML that
  // embeds it into `edit` (nothing when the administrator cancels). The
  // editor is disabled meanwhile; database and file errors are shown.
  void InsertMediaFile(THTMLEdit* edit, TAttachmentHost host, TMediaKind kind,
                       int64_t hostId) override;
  // Asks for a picture (JPEG, GIF or BMP) for `parent`; "" on cancel.
  QString ChoosePicture(QWidget* parent) override;
  // The poll editor, modal, for a new poll or stored poll `pollId`; true
  // when the poll was saved. editFirstTarget: opens the target editor on
  // the poll's first target once the poll editor shows.
  bool EditPoll(std::optional<int32_t> pollId, bool editFirstTarget = false) override;
  // Opens a window, or shows a poll's targets in the gallery, by the name
  // the command line gives (see --window);
  // false for a name it does not know.
  bool OpenNamedWindow(const std::string& name);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void BuildSideBar();
  void BuildToolBar();
  void BuildStatusBar();
  void FillFromConfiguration();
  void TrayClicked();
  // Runs a database command with the window disabled and the wait cursor,
  // reloads the poll list and gallery when asked, then shows what it said.
  void RunMaintenance(const std::function<TNotice()>& command, bool reloadPolls = false);
  void ShowNotice(const TNotice& notice);
  // The port and time-out fields as numbers in range; nothing (after a
  // message naming the field and its range) when a field holds another value.
  std::optional<int> PortField(bool report);
  std::optional<int> TimeoutField(bool report);

  QLineEdit* txtPort = nullptr;
  QLineEdit* txtTimeout = nullptr;
  QComboBox* selTemplate = nullptr;
  QComboBox* selRegister = nullptr;
  QToolButton* btnService = nullptr;
  QToolButton* btnDatabase = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblBackup = nullptr;  // how backups stand
  QProgressBar* gauge = nullptr;
  QListWidget* lstSideBar = nullptr;
  QSystemTrayIcon* tray = nullptr;

  TProgram program_;
  TStartUpOptions options_;
  bool startedUp_ = false;
  bool shutDown_ = false;
  QStackedWidget* content_ = nullptr;
  TfrmHome* homePage_ = nullptr;  // the poll list manager
  QTimer trayTimer_;
  int trayFrame_ = 0;
  TOpenFileDialog openFile_;
  QString backupFolder_;  // where the backup dialog starts
};

}  // namespace quorin
