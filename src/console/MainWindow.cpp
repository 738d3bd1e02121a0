/*
 * Builds the console's main window and turns its buttons, menus and fields into calls on program_.
 * The constructor lays out the widgets first, then runs the program's start-up, and only then
 * fills the fields and shows the service state. ToggleService starts or stops the service and lets
 * ShowServiceState bring the controls, status picture and tray into line with it; the database
 * commands go through RunMaintenance, which blocks the window while they work. Request counts and
 * backup texts are queued to this window's thread. The flags startedUp_ and shutDown_ together let
 * closeEvent and the destructor shut the program down at most once.
 */
#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QValidator>
#include <functional>

#include "HTMLEdit.h"
#include "HomeForm.h"
#include "OptionsForm.h"
#include "SetPollForm.h"
#include "SingleInstance.h"
#include "UsersForm.h"
#include "core/Text.h"
#include "program/SharedFiles.h"
#include "program/backup/BackupSchedule.h"

namespace quorin {

namespace {

// A round picture of one colour (status picture and tray frames).
QIcon Dot(const QColor& colour, int size = 16) {
  // A new pixmap holds undefined pixels, so it is filled with transparency before drawing. The
  // circle keeps two pixels free on each side: at size 16 it is 12 across.
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, size - 4, size - 4);
  return QIcon(pixmap);
}

const QColor kRunning(0x3f, 0xbf, 0x4a), kStopped(0x9a, 0xa5, 0xb1);

// The ranges of the port and session time-out fields (minutes; 0: no time-out).
constexpr int kMinPort = 1, kMaxPort = 65535, kMinTimeout = 0, kMaxTimeout = 2880;

// The field's text as a number within [low, high], or nothing.
std::optional<int> FieldNumber(const QString& text, int low, int high) {
  // The range is tested before the cast, so only a value that fits an int is narrowed. For the
  // port, " 8080 " gives 8080, while "70000" and "80a" give nothing.
  const auto n = ParseInteger(text.trimmed().toStdString());
  if (!n || *n < low || *n > high) return std::nullopt;
  return static_cast<int>(*n);
}

// Lets a field hold only digits that are, or can still become, a number in
// [bottom, top]: "70000" cannot be typed into the port field.
class TRangeValidator : public QValidator {
 public:
  TRangeValidator(int bottom, int top, QObject* parent)
      : QValidator(parent), bottom_(bottom), top_(top) {}
  State validate(QString& input, int&) const override {
    // An empty field must pass as unfinished, or the last digit could not be deleted; the refill
    // handlers in BuildToolBar then see the empty text.
    if (input.isEmpty()) return Intermediate;
    for (QChar c : input)
      if (!c.isDigit()) return Invalid;
    const auto n = ParseInteger(input.toStdString());
    if (!n || *n > top_) return Invalid;
    if (*n >= bottom_) return Acceptable;
    // A number below bottom_ is kept only if one more digit could still fit under top_. With a
    // range of 100 to 500, "5" may stay because 50 is within 500, but "60" is refused because 600
    // is not. With the port's bottom of 1 only 0 gets here, and it is refused; the time-out's
    // bottom of 0 means this line is not reached for it.
    return (*n > 0 && *n * 10 <= top_) ? Intermediate : Invalid;
  }

 private:
  int bottom_, top_;
};

}  // namespace

// The widgets have to exist before StartUp, which receives this window and can call back into it:
// AskPort, for one, writes to txtPort. The activation signal is connected earlier too, so it is
// already handled while start-up is showing a dialog. When StartUp returns false the constructor
// stops there, and startedUp_ keeps closeEvent and the destructor from shutting down a program
// that did not start.
TfrmMain::TfrmMain(const TStartUpOptions& options, TInstanceServer* instances, QWidget* parent)
    : QMainWindow(parent), options_(options) {
  BuildWindow();
  if (instances) connect(instances, &TInstanceServer::activated, this, &TfrmMain::BringToFront);
  startedUp_ = program_.StartUp(options_, *this);
  if (!startedUp_) return;
  FillFromConfiguration();
  lblBackup->setText(QString::fromStdString(BackupStatusText(program_.Backups()->Status())));
  EmbedPage(QString::fromUtf8("服务器管理"), homePage_, true);
  // The state is asked of the program, not assumed, because the service may or may not be running
  // once start-up is over.
  ShowServiceState(!program_.ServiceRunning());
}

void TfrmMain::ShowRequestCount(int requests) {
  // On a handler thread: the gauge moves on this window's thread.
  QMetaObject::invokeMethod(
      gauge,
      [this, requests] {
        // The bar is capped at 20, the top of its range, since QProgressBar ignores a value beyond
        // it; the text keeps the true count. With 35 requests the bar is full and reads "35".
        gauge->setValue(std::min(requests, 20));
        gauge->setFormat(QString::number(requests));
      },
      Qt::QueuedConnection);
}

// The text is captured by value because the queued call runs after this method has returned, when
// the caller's string may be gone.
void TfrmMain::ShowBackupState(const std::string& text) {
  // On the backup thread: the label changes on this window's thread.
  QMetaObject::invokeMethod(
      lblBackup, [this, text] { lblBackup->setText(QString::fromStdString(text)); },
      Qt::QueuedConnection);
}

TfrmMain::~TfrmMain() {
  // Covers a window destroyed without having been closed. The false argument goes without port,
  // time-out or template, unlike the call in closeEvent, which passes on what the fields hold.
  if (startedUp_ && !shutDown_) program_.ShutDown(false);
}

void TfrmMain::BuildWindow() {
  resize(960, 640);
  // The bars are built before homePage_ exists. That works because the side bar's commands capture
  // this and read homePage_ only when they are triggered.
  BuildSideBar();
  BuildToolBar();

  // Content area with the server management page.
  content_ = new QStackedWidget;
  homePage_ = new TfrmHome(*this, content_);
  content_->addWidget(homePage_);
  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lstSideBar);
  layout->addWidget(content_, 1);
  setCentralWidget(central);

  BuildStatusBar();
}

void TfrmMain::BuildSideBar() {
  lstSideBar = new QListWidget;
  lstSideBar->setObjectName("lstSideBar");
  lstSideBar->setFixedWidth(150);
  auto* group = new QListWidgetItem(QString::fromUtf8("系统功能"), lstSideBar);
  // Enabled but not selectable: the heading still reports clicks, which fold the list, but cannot
  // become the selected entry.
  group->setFlags(Qt::ItemIsEnabled);
  QFont bold = group->font();
  bold.setBold(true);
  group->setFont(bold);
  struct TEntry {
    const char* name;
    const char* caption;
    std::function<void()> command;
  };
  const TEntry entries[] = {
      {"acServer", "服务器管理",
       [this] { EmbedPage(QString::fromUtf8("服务器管理"), homePage_, true); }},
      {"acUsers", "用户管理", [this] { ShowUsers(); }},
      {"acWebsite", "访问投票网站", [this] { OpenWebsite(); }},
      {"acManual", "打开使用手册", [this] { OpenManual(); }},
      {"acAbout", "Varneq系列软件", [this] { ShowAbout(); }},
  };
  for (const TEntry& e : entries) {
    auto* action = new QAction(QString::fromUtf8(e.caption), this);
    action->setObjectName(e.name);
    // connect copies the command, so it outlives the local entries array. The action itself
    // belongs to the window, and its list item carries a plain pointer to it for the click handler
    // below.
    connect(action, &QAction::triggered, this, e.command);
    auto* item = new QListWidgetItem("  " + action->text(), lstSideBar);
    item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(action)));
  }
  // The group's own line folds its entries away and back.
  connect(lstSideBar, &QListWidget::itemClicked, this, [this, group](QListWidgetItem* item) {
    if (item == group) {
      // The first entry stands for all of them, as they are hidden and shown together: if it is
      // visible this click folds, otherwise it unfolds. Row 0 is the heading, so the loop starts
      // at 1.
      const bool fold = !lstSideBar->item(1)->isHidden();
      for (int i = 1; i < lstSideBar->count(); ++i) lstSideBar->item(i)->setHidden(fold);
      return;
    }
    if (auto* action = qobject_cast<QAction*>(item->data(Qt::UserRole).value<QObject*>()))
      action->trigger();
  });
}

void TfrmMain::BuildToolBar() {
  auto* bar = addToolBar(QString::fromUtf8("工具栏"));
  bar->setMovable(false);
  btnDatabase = new QToolButton;
  btnDatabase->setObjectName("btnDatabase");
  btnDatabase->setText(QString::fromUtf8("数据库"));
  btnDatabase->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(btnDatabase);
  struct TCommand {
    const char* name;
    const char* entry;
    void (TfrmMain::*run)();
  };
  // The object names are more than labels: ShowServiceState compares against "acBackupData" to
  // leave that one command enabled while the service runs. Renaming it here alone would disable it
  // then.
  for (const TCommand& c : {TCommand{"acZipData", "压缩数据", &TfrmMain::CompactDatabase},
                            TCommand{"acClearData", "清除数据", &TfrmMain::ClearDatabase},
                            TCommand{"acBackupData", "备份数据库", &TfrmMain::BackupDatabase},
                            TCommand{"acRestoreData", "还原数据库", &TfrmMain::RestoreDatabase}}) {
    QAction* a = menu->addAction(QString::fromUtf8(c.entry));
    a->setObjectName(c.name);
    connect(a, &QAction::triggered, this, c.run);
  }
  btnDatabase->setMenu(menu);
  bar->addWidget(btnDatabase);
  bar->addSeparator();
  txtPort = new QLineEdit("80");
  txtPort->setObjectName("txtPort");
  // A validator restrains typing only; setText, as used by FillFromConfiguration and AskPort, goes
  // past it. That is why PortField and TimeoutField check the range again before a value is used.
  txtPort->setValidator(new TRangeValidator(kMinPort, kMaxPort, txtPort));
  txtPort->setFixedWidth(60);
  txtTimeout = new QLineEdit("60");
  txtTimeout->setObjectName("txtTimeout");
  txtTimeout->setValidator(new TRangeValidator(kMinTimeout, kMaxTimeout, txtTimeout));
  txtTimeout->setFixedWidth(50);
  // An emptied field refills at once: the port with 80, the time-out with 0.
  connect(txtPort, &QLineEdit::textChanged, this, [this](const QString& t) {
    // Setting the text fires textChanged once more, but with "80", so the handler does nothing the
    // second time and there is no endless loop.
    if (t.isEmpty()) txtPort->setText("80");
  });
  connect(txtTimeout, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (t.isEmpty()) txtTimeout->setText("0");
  });
  selTemplate = new QComboBox;
  selTemplate->setObjectName("selTemplate");
  selTemplate->addItem("Default");
  selRegister = new QComboBox;
  selRegister->setObjectName("selRegister");
  selRegister->addItems({QString::fromUtf8("禁止注册"), QString::fromUtf8("允许注册")});
  // The index is set before the signal is connected, so showing the current setting does not write
  // it back to the program. Index 0 forbids registration and 1 allows it, which the handler below
  // relies on.
  selRegister->setCurrentIndex(program_.AllowRegister() ? 1 : 0);
  // Takes effect at once; Config.ini keeps it at exit.
  connect(selRegister, &QComboBox::currentIndexChanged, this,
          [this](int index) { program_.SetAllowRegister(index == 1); });
  auto label = [](const char* t) { return new QLabel(" " + QString::fromUtf8(t) + " "); };
  bar->addWidget(label("端口"));
  bar->addWidget(txtPort);
  bar->addWidget(label("超时"));
  bar->addWidget(txtTimeout);
  bar->addWidget(label("模板"));
  bar->addWidget(selTemplate);
  bar->addSeparator();
  bar->addWidget(selRegister);
  auto* options = new QToolButton;
  options->setObjectName("btnOptions");
  options->setText(QString::fromUtf8("参数设置"));
  connect(options, &QToolButton::clicked, this, [this] {
    TfrmOptions dialog(program_, this);
    dialog.exec();
  });
  bar->addWidget(options);
  bar->addSeparator();
  btnService = new QToolButton;
  btnService->setObjectName("btnService");
  btnService->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(btnService, &QToolButton::clicked, this, &TfrmMain::ToggleService);
  // The button has no text or icon yet; ShowServiceState supplies both and must run before the
  // window is of use.
  bar->addWidget(btnService);
}

void TfrmMain::BuildStatusBar() {
  // Status picture and connection gauge, right-aligned.
  lblStatus = new QLabel;
  lblStatus->setObjectName("lblStatus");
  gauge = new QProgressBar;
  gauge->setObjectName("gauge");
  gauge->setRange(0, 20);
  gauge->setValue(0);
  gauge->setFormat("0");
  gauge->setTextVisible(true);
  gauge->setFixedWidth(160);
  lblBackup = new QLabel;
  lblBackup->setObjectName("lblBackup");
  // Permanent widgets stay visible while showMessage displays a text, so a message from
  // ShowWarning does not cover the backup label, the status picture or the gauge.
  statusBar()->addPermanentWidget(lblBackup);
  statusBar()->addPermanentWidget(lblStatus);
  statusBar()->addPermanentWidget(gauge);

  // Tray icon, animated while the service runs.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    // The icon is created hidden, and ShowServiceState shows it while the service runs. Without a
    // system tray the pointer is not set here, so every use of tray is guarded.
    tray = new QSystemTrayIcon(Dot(kRunning), this);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) TrayClicked();
    });
  }
  trayTimer_.setInterval(300);
  connect(&trayTimer_, &QTimer::timeout, this, [this] {
    static const QColor frames[] = {QColor(0x3f, 0xbf, 0x4a), QColor(0x6f, 0xd8, 0x78),
                                    QColor(0x9f, 0xe8, 0xa6), QColor(0x6f, 0xd8, 0x78)};
    // Four frames of 300 ms make a cycle of 1.2 seconds. The second and fourth colours are equal,
    // so the dot brightens and darkens in steps instead of jumping back.
    trayFrame_ = (trayFrame_ + 1) % 4;
    if (tray) tray->setIcon(Dot(frames[trayFrame_]));
  });
}

// Returns nothing for text that is not a number in range; report decides whether the user is also
// told. Callers must treat the empty result as "do not use the port", not as a default.
std::optional<int> TfrmMain::PortField(bool report) {
  const auto port = FieldNumber(txtPort->text(), kMinPort, kMaxPort);
  if (!port && report)
    ShowMessage(this, TMessageKind::Error,
                QString::fromUtf8("端口必须是 %1 到 %2 之间的整数。").arg(kMinPort).arg(kMaxPort));
  return port;
}

std::optional<int> TfrmMain::TimeoutField(bool report) {
  const auto timeout = FieldNumber(txtTimeout->text(), kMinTimeout, kMaxTimeout);
  if (!timeout && report)
    ShowMessage(this, TMessageKind::Error,
                QString::fromUtf8("超时必须是 %1 到 %2 之间的分钟数（0 表示不限）。")
                    .arg(kMinTimeout)
                    .arg(kMaxTimeout));
  return timeout;
}

void TfrmMain::FillFromConfiguration() {
  txtPort->setText(QString::number(program_.Port()));
  txtTimeout->setText(QString::number(program_.SessionTimeout()));
  // The sets of the template store beside "Default" (the pages for phones,
  // "Mobile", among them), once the store is open.
  for (const std::string& name : program_.TemplateNames())
    if (selTemplate->findText(QString::fromStdString(name),
                              Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
      selTemplate->addItem(QString::fromStdString(name));
  // Matching is exact and case-sensitive, as in the loop above, which keeps a name from being
  // listed twice. If the configured set is not in the list, the current selection stays.
  const int match = selTemplate->findText(QString::fromStdString(program_.Config().Template()),
                                          Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (match >= 0) selTemplate->setCurrentIndex(match);
}

void TfrmMain::ShowError(const std::string& message) {
  ShowMessage(this, TMessageKind::Error, QString::fromStdString(message));
}

std::optional<std::string> TfrmMain::AskPort(const std::string& caption, const std::string& prompt,
                                             const std::string& suggestion) {
  const auto answer = AskText(this, QString::fromStdString(caption), QString::fromStdString(prompt),
                              QString::fromStdString(suggestion));
  // Cancelling leaves the port field untouched and returns nothing to the caller.
  if (!answer) return std::nullopt;
  txtPort->setText(answer->trimmed());  // a port chosen here is saved at exit
  return answer->toStdString();
}

void TfrmMain::ShowWarning(const std::string& message) {
  // In the status bar until another message replaces it: no dialog to answer.
  statusBar()->showMessage(QString::fromStdString(message));
}

// Brings every control that depends on the service into one state. It changes nothing in the
// program itself, so it has to be called after each start or stop. Port, time-out and template can
// be edited only while the service is stopped.
void TfrmMain::ShowServiceState(bool stopped) {
  btnService->setText(QString::fromUtf8(stopped ? "开始服务" : "停止服务"));
  btnService->setIcon(style()->standardIcon(stopped ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop));
  for (QWidget* w : {static_cast<QWidget*>(txtPort), static_cast<QWidget*>(txtTimeout),
                     static_cast<QWidget*>(selTemplate)})
    w->setEnabled(stopped);
  // A backup is a snapshot taken while the site serves; the other commands
  // replace or rewrite the file and wait for the service to stop.
  for (QAction* a : btnDatabase->menu()->actions())
    a->setEnabled(stopped || a->objectName() == "acBackupData");
  lblStatus->setPixmap(Dot(stopped ? kStopped : kRunning).pixmap(16, 16));
  // Running: the bindings, "address:port ; " each, less the last two characters.
  QString bindings;
  std::vector<std::string> hosts = program_.ListenHosts();
  if (hosts.empty()) hosts.push_back("0.0.0.0");
  for (const std::string& host : hosts)
    bindings +=
        QString::fromStdString(host) + ":" + QString::number(program_.ServicePort()) + " ; ";
  // For hosts a and b on port 80, "a:80 ; b:80 ; " becomes "a:80 ; b:80 ", with one space left at
  // the end.
  bindings.chop(2);
  lblStatus->setToolTip(stopped ? QString::fromUtf8("已断开") : bindings);
  if (tray) tray->setVisible(!stopped);
  if (stopped)
    trayTimer_.stop();
  else
    trayTimer_.start();
}

void TfrmMain::ToggleService() {
  // The button is disabled until the end so that a second click cannot start another switch while
  // this one is under way or a field message is open.
  btnService->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (program_.ServiceRunning()) {
    program_.StopService();
  } else if (const auto port = PortField(true)) {
    // The service starts only on the port the field shows; a failure keeps
    // the stopped look, without a message.
    if (const auto timeout = TimeoutField(true)) program_.StartService(*port, *timeout);
  }
  // The look follows what the program reports, not what was attempted. A refused field or a failed
  // start therefore ends in the stopped look with the fields editable again.
  ShowServiceState(!program_.ServiceRunning());
  QApplication::restoreOverrideCursor();
  btnService->setEnabled(true);
}

// ---- the database menu (only while the service is stopped) ----

void TfrmMain::ShowNotice(const TNotice& notice) {
  // A command that has nothing to tell returns an empty text, and no dialog appears. Kinds other
  // than information and warning are shown as errors.
  if (notice.Text.empty()) return;
  const TMessageKind kind = notice.Kind == TNoticeKind::Information ? TMessageKind::Information
                            : notice.Kind == TNoticeKind::Warning   ? TMessageKind::Warning
                                                                    : TMessageKind::Error;
  ShowMessage(this, kind, QString::fromStdString(notice.Text));
}

// Runs a database command to its end on this thread, with the window disabled and the wait cursor
// set. An exception derived from std::exception becomes an error notice, so the steps that reload
// the list and enable the window again still follow. With reloadPolls the list is reloaded after a
// failure too, as the command may have changed something before it failed.
void TfrmMain::RunMaintenance(const std::function<TNotice()>& command, bool reloadPolls) {
  QApplication::processEvents();
  setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  TNotice notice;
  try {
    notice = command();
  } catch (const std::exception& e) {
    notice = {false, TNoticeKind::Error, e.what()};
  }
  // The list shows what the database now holds before the notice is read.
  if (reloadPolls) {
    // Back to the first page, since the old page and the gallery's poll may no longer exist;
    // passing 0 empties the gallery.
    homePage_->LoadPollList(1);
    homePage_->LoadPollTargets(0);
  }
  QApplication::restoreOverrideCursor();
  setEnabled(true);
  ShowNotice(notice);
}

void TfrmMain::CompactDatabase() {
  RunMaintenance([this] { return program_.CompactVotes(); });
}

void TfrmMain::ClearDatabase() {
  // The final true turns the message into a question; any answer that gives false leaves the
  // database as it is.
  if (!ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("是否清空并初始化数据库？"),
                   true))
    return;
  RunMaintenance([this] { return program_.ClearVotes(ProgressTick(this)); }, true);
}

void TfrmMain::BackupDatabase() {
  QApplication::processEvents();
  // The first proposal is the program's full path. After a backup the folder chosen last is used
  // instead, joined with a freshly proposed file name.
  const QString proposed =
      backupFolder_.isEmpty()
          ? QString::fromStdString(program_.ProposedBackupFile().string())
          : backupFolder_ + "/" +
                QString::fromStdString(program_.ProposedBackupFile().filename().string());
  const auto file = AskFile(this, true, QString::fromUtf8("备份数据库"),
                            QString::fromUtf8("备份文件 (*.bak)"), proposed);
  if (!file) return;
  // The file name can be captured by reference because RunMaintenance returns only after the
  // command has run.
  RunMaintenance([this, &file] { return program_.BackupVotes(file->toStdString()); });
  // The folder is remembered even when the backup failed, because RunMaintenance reports the
  // failure itself and returns normally.
  backupFolder_ = QFileInfo(*file).absolutePath();
}

void TfrmMain::RestoreDatabase() {
  QApplication::processEvents();
  const auto file =
      AskFile(this, false, QString::fromUtf8("还原数据库"), QString::fromUtf8("备份文件 (*.bak)"),
              QString::fromStdString((program_.Home() / "Database").string()));
  if (!file) return;
  RunMaintenance(
      [this, &file] { return program_.RestoreVotes(file->toStdString(), ProgressTick(this)); },
      true);
}

void TfrmMain::OpenWebsite() {
  if (!program_.ServiceRunning()) {
    if (!ShowMessage(this, TMessageKind::Confirmation,
                     QString::fromUtf8("Varneq投票服务器已停止，是否启动？"), true))
      return;
    ToggleService();  // the address opens whether or not the start succeeded
  }
  // The address uses the text of the port field, which ShowServiceState keeps locked while the
  // service runs.
  OpenUrl("http://127.0.0.1:" + txtPort->text() + "/");
}

void TfrmMain::OpenManual() {
  // The program folder's own "使用手册.doc" first, else the shipped manual.
  const std::filesystem::path manual = ManualFile(program_.Home());
  if (manual.empty()) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("找不到文件：使用手册.doc"));
    return;
  }
  OpenUrl(QUrl::fromLocalFile(QString::fromStdString(manual.string())).toString());
}

void TfrmMain::ShowUsers() {
  TfrmUsers users(program_, this);
  users.exec();
}

void TfrmMain::ShowAbout() {
  QMessageBox::about(
      this, QString::fromUtf8("关于"),
      QString::fromUtf8("<b>Quorin 在线投票服务器</b><br>自行架设的在线投票系统：投票、"
                        "候选对象与选票保存在加密的数据库中，投票网站由内置的 HTTP "
                        "服务器提供。"));
}

// The raw text of the field, without the range check of PortField.
QString TfrmMain::PortText() const {
  return txtPort->text();
}

void TfrmMain::InsertMediaFile(THTMLEdit* edit, TAttachmentHost host, TMediaKind kind,
                               int64_t hostId) {
  QWidget* dialog = edit->window();
  // The editor is locked from the file dialog until the insertion is over, so its text and cursor
  // cannot be changed by the user in between.
  edit->setEnabled(false);
  RunCommand(dialog, [&] {
    const QString file = openFile_.Run(dialog, QString::fromUtf8(MediaDialogTitle(kind)),
                                       QString::fromUtf8(MediaDialogFilter(kind)));
    // Cancelling the dialog gives an empty name. This return leaves only the lambda, so the editor
    // is still enabled again below.
    if (file.isEmpty()) return;
    edit->InsertText(QString::fromStdString(
        InsertMedia(*program_.Votes(), TAttachmentFolders(program_.WebFolder()), host, kind, hostId,
                    file.toStdString(), ProgressTick(dialog))));
  });
  edit->setEnabled(true);
}

QString TfrmMain::ChoosePicture(QWidget* parent) {
  return openFile_.Run(
      parent, QString::fromUtf8("设置图片"),
      "JPEG (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe|GIF (*.gif)|*.gif|BMP (*.bmp)|*.bmp");
}

// Opens the poll editor and waits for it to close; without an id it starts with a new poll. The
// result tells whether the editor saved, so a caller can decide whether to refresh.
bool TfrmMain::EditPoll(std::optional<int32_t> pollId, bool editFirstTarget) {
  TfrmSetPoll editor(*this, this);
  editor.InitPoll(pollId.has_value(), pollId.value_or(0));
  // The zero timer is set before exec and fires inside the dialog's own event loop, so the target
  // editor opens on top of a running poll editor. Called directly, it would run before exec. The
  // first target is selected if there is one, and EditTarget is called either way.
  if (editFirstTarget)
    QTimer::singleShot(0, &editor, [&editor] {
      if (auto* list = editor.findChild<QTreeWidget*>("lstTargets");
          list && list->topLevelItemCount())
        list->setCurrentItem(list->topLevelItem(0));
      RunCommand(&editor, [&editor] { editor.EditTarget(); });
    });
  editor.exec();
  return editor.Saved();
}

// Opens a window named as "Window" or "Window=id". "SetPoll=12" edits poll 12 and "SetPoll" alone
// starts a new poll, while "Home" and "SetTarget" need an id. An id that is not a number from 1 to
// INT32_MAX, such as in "SetPoll=0", gives false and opens nothing.
bool TfrmMain::OpenNamedWindow(const std::string& name) {
  const auto equals = name.find('=');
  const std::string window = name.substr(0, equals);
  std::optional<int32_t> poll;
  if (equals != std::string::npos) {
    const auto n = ParseInteger(name.substr(equals + 1));
    if (!n || *n <= 0 || *n > INT32_MAX) return false;
    poll = static_cast<int32_t>(*n);
  }
  // True means that the name was understood. It does not say that the poll was found, nor, in the
  // lines below, that the editor saved anything.
  if (window == "Home" && poll) return homePage_->ShowPoll(*poll), true;
  if (window == "SetPoll") return EditPoll(poll), true;
  if (window == "SetTarget" && poll) return EditPoll(poll, true), true;
  return false;
}

void TfrmMain::EmbedPage(const QString& caption, QWidget* page, bool toolBarVisible) {
  content_->setCurrentWidget(page);
  for (QToolBar* bar : findChildren<QToolBar*>()) bar->setVisible(toolBarVisible);
  // A site with a name of its own shows it in place of the product's.
  const std::string& name = program_.Config().SiteName();
  const QString format = name.empty() ? QString::fromUtf8(TProgram::TitleFormat)
                                      : QString::fromStdString(name) + " - %s";
  // A site named "Club" gives "Club - %s", and %s is then replaced with the page's caption.
  setWindowTitle(QString(format).replace("%s", caption));
}

void TfrmMain::BringToFront() {
  // A modal dialog blocks input to the main window, so the dialog is what has to come forward;
  // raising the window behind it would leave the user with nothing to click.
  if (QWidget* dialog = QApplication::activeModalWidget(); dialog && dialog != this) {
    dialog->raise();
    dialog->activateWindow();
    return;
  }
  if (!isVisible()) return;  // still starting, with no dialog open
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TfrmMain::TrayClicked() {
  if (isMinimized())
    BringToFront();
  else
    showMinimized();
}

// Saves the fields and shuts the program down on the first close; a later close event finds
// shutDown_ set and is just accepted. Closing is not refused, even when a field is out of range:
// its value is passed as nothing after the message.
void TfrmMain::closeEvent(QCloseEvent* event) {
  if (startedUp_ && !shutDown_) {
    // A field that is not a whole number keeps the value read at start-up;
    // one that is out of range is refused with a message and not saved.
    auto saved = [this](QLineEdit* field, std::optional<int> (TfrmMain::*read)(bool)) {
      return IsInteger(field->text().toStdString()) ? (this->*read)(true) : std::nullopt;
    };
    // Both fields are read before the wait cursor is set, as either may open a message that the
    // user has to answer.
    const std::optional<int> port = saved(txtPort, &TfrmMain::PortField);
    const std::optional<int> timeout = saved(txtTimeout, &TfrmMain::TimeoutField);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::optional<std::string> templateName;
    if (!selTemplate->currentText().isEmpty())
      templateName = selTemplate->currentText().toStdString();
    trayTimer_.stop();
    program_.ShutDown(true, port, timeout, templateName);
    // Set after ShutDown returns, this keeps the destructor from shutting down a second time.
    shutDown_ = true;
    QApplication::restoreOverrideCursor();
  }
  event->accept();
}

}  // namespace quorin
