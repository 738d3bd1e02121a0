#include "MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QIntValidator>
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
#include <QUrl>

#include "core/Text.h"
#include "web/HttpServerVote.h"

namespace quorin {

namespace {

// A round picture of one colour (status picture and tray frames).
QIcon Dot(const QColor& colour, int size = 16) {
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

}  // namespace

TfrmMain::TfrmMain(const TStartUpOptions& options, QWidget* parent)
    : QMainWindow(parent), options_(options) {
  BuildWindow();
  startedUp_ = program_.StartUp(options_, *this);
  if (!startedUp_) return;
  FillFromConfiguration();
  // The host counts on its workers; the gauge moves on this thread.
  program_.Server()->SetConnectionCallback([this](int n) {
    QMetaObject::invokeMethod(
        gauge,
        [this, n] {
          gauge->setValue(std::min(n, 20));
          gauge->setFormat(QString::number(n));
        },
        Qt::QueuedConnection);
  });
  EmbedPage(QString::fromUtf8("服务器管理"), homePage_, true);
  ShowServiceState(!program_.Server()->IsActive());
}

TfrmMain::~TfrmMain() {
  if (startedUp_ && !shutDown_) program_.ShutDown(false);
}

void TfrmMain::BuildWindow() {
  resize(960, 640);
  // Side bar.
  lstSideBar = new QListWidget;
  lstSideBar->setFixedWidth(150);
  const char* const entries[] = {"服务器管理", "用户管理", "访问投票网站", "打开使用手册",
                                 "Varneq系列软件"};
  auto* group = new QListWidgetItem(QString::fromUtf8("系统功能"), lstSideBar);
  group->setFlags(Qt::ItemIsEnabled);
  QFont bold = group->font();
  bold.setBold(true);
  group->setFont(bold);
  for (const char* e : entries) new QListWidgetItem("  " + QString::fromUtf8(e), lstSideBar);
  connect(lstSideBar, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int row = lstSideBar->row(item);
    if (row == 1) EmbedPage(item->text().trimmed(), homePage_, true);
    if (row == 3) OpenWebsite();
    if (row == 4) OpenManual();
    if (row == 5) ShowAbout();
  });

  // Tool bar.
  auto* bar = addToolBar(QString::fromUtf8("工具栏"));
  bar->setMovable(false);
  btnDatabase = new QToolButton;
  btnDatabase->setText(QString::fromUtf8("数据库"));
  btnDatabase->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(btnDatabase);
  for (const char* c : {"压缩数据", "清除数据", "备份数据库", "还原数据库"}) {
    QAction* a = menu->addAction(QString::fromUtf8(c));
    a->setEnabled(false);
    a->setToolTip(QString::fromUtf8("数据库维护命令尚未提供"));
  }
  menu->setToolTipsVisible(true);
  btnDatabase->setMenu(menu);
  bar->addWidget(btnDatabase);
  bar->addSeparator();
  txtPort = new QLineEdit("80");
  txtPort->setValidator(new QIntValidator(1, 65535, txtPort));
  txtPort->setFixedWidth(60);
  txtTimeout = new QLineEdit("60");
  txtTimeout->setValidator(new QIntValidator(0, 2880, txtTimeout));
  txtTimeout->setFixedWidth(50);
  // An emptied field refills at once: the port with 80, the time-out with 0.
  connect(txtPort, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (t.isEmpty()) txtPort->setText("80");
  });
  connect(txtTimeout, &QLineEdit::textChanged, this, [this](const QString& t) {
    if (t.isEmpty()) txtTimeout->setText("0");
  });
  selTemplate = new QComboBox;
  selTemplate->addItem("Default");
  selRegister = new QComboBox;
  selRegister->addItems({QString::fromUtf8("禁止注册"), QString::fromUtf8("允许注册")});
  selRegister->setCurrentIndex(1);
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
  options->setText(QString::fromUtf8("参数设置"));
  bar->addWidget(options);
  bar->addSeparator();
  btnService = new QToolButton;
  btnService->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(btnService, &QToolButton::clicked, this, &TfrmMain::ToggleService);
  bar->addWidget(btnService);

  // Content area with the server management page.
  content_ = new QStackedWidget;
  homePage_ = new QLabel(QString::fromUtf8("服务器管理"));
  static_cast<QLabel*>(homePage_)->setAlignment(Qt::AlignCenter);
  content_->addWidget(homePage_);
  auto* central = new QWidget;
  auto* layout = new QHBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lstSideBar);
  layout->addWidget(content_, 1);
  setCentralWidget(central);

  // Status bar: status picture and connection gauge, right-aligned.
  lblStatus = new QLabel;
  gauge = new QProgressBar;
  gauge->setRange(0, 20);
  gauge->setValue(0);
  gauge->setFormat("0");
  gauge->setTextVisible(true);
  gauge->setFixedWidth(160);
  statusBar()->addPermanentWidget(lblStatus);
  statusBar()->addPermanentWidget(gauge);

  // Tray icon, animated while the service runs.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray = new QSystemTrayIcon(Dot(kRunning), this);
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger) TrayClicked();
    });
  }
  trayTimer_.setInterval(300);
  connect(&trayTimer_, &QTimer::timeout, this, [this] {
    static const QColor frames[] = {QColor(0x3f, 0xbf, 0x4a), QColor(0x6f, 0xd8, 0x78),
                                    QColor(0x9f, 0xe8, 0xa6), QColor(0x6f, 0xd8, 0x78)};
    trayFrame_ = (trayFrame_ + 1) % 4;
    if (tray) tray->setIcon(Dot(frames[trayFrame_]));
  });
}

void TfrmMain::FillFromConfiguration() {
  txtPort->setText(QString::number(program_.Port()));
  txtTimeout->setText(QString::number(program_.SessionTimeout()));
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
  if (!answer) return std::nullopt;
  txtPort->setText(answer->trimmed());  // a port chosen here is saved at exit
  return answer->toStdString();
}

void TfrmMain::ShowServiceState(bool stopped) {
  btnService->setText(QString::fromUtf8(stopped ? "开始服务" : "停止服务"));
  btnService->setIcon(style()->standardIcon(stopped ? QStyle::SP_MediaPlay : QStyle::SP_MediaStop));
  for (QWidget* w : {static_cast<QWidget*>(txtPort), static_cast<QWidget*>(txtTimeout),
                     static_cast<QWidget*>(selTemplate), static_cast<QWidget*>(btnDatabase)})
    w->setEnabled(stopped);
  lblStatus->setPixmap(Dot(stopped ? kStopped : kRunning).pixmap(16, 16));
  // Running: the bindings, "address:port ; " each, less the last two characters.
  lblStatus->setToolTip(stopped ? QString::fromUtf8("已断开")
                                : "0.0.0.0:" + QString::number(program_.Server()->Port()) + " ");
  if (tray) tray->setVisible(!stopped);
  if (stopped)
    trayTimer_.stop();
  else
    trayTimer_.start();
}

void TfrmMain::ToggleService() {
  btnService->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  THttpServerVote* server = program_.Server();
  if (server->IsActive()) {
    server->StopServer();
  } else {
    program_.Service()->SetTemplateName("Default");
    server->SetBinding("", txtPort->text().toInt(), int64_t{txtTimeout->text().toInt()} * 60000);
    server->StartServer();  // a failure keeps the stopped look, without a message
  }
  ShowServiceState(!server->IsActive());
  QApplication::restoreOverrideCursor();
  btnService->setEnabled(true);
}

void TfrmMain::OpenWebsite() {
  if (!program_.Server()->IsActive()) {
    if (!ShowMessage(this, TMessageKind::Confirmation,
                     QString::fromUtf8("Varneq投票服务器已停止，是否启动？"), true))
      return;
    ToggleService();  // the address opens whether or not the start succeeded
  }
  QDesktopServices::openUrl(QUrl("http://127.0.0.1:" + txtPort->text() + "/"));
}

void TfrmMain::OpenManual() {
  const QString manual = QString::fromStdString((program_.Home() / "使用手册.doc").string());
  if (!QFile::exists(manual)) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("找不到文件：使用手册.doc"));
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(manual));
}

void TfrmMain::ShowAbout() {
  QMessageBox::about(
      this, QString::fromUtf8("关于"),
      QString::fromUtf8("<b>Quorin 在线投票服务器</b><br>自行架设的在线投票系统：投票、"
                        "候选对象与选票保存在加密的数据库中，投票网站由内置的 HTTP "
                        "服务器提供。"));
}

void TfrmMain::EmbedPage(const QString& caption, QWidget* page, bool toolBarVisible) {
  content_->setCurrentWidget(page);
  for (QToolBar* bar : findChildren<QToolBar*>()) bar->setVisible(toolBarVisible);
  setWindowTitle(QString::fromUtf8(TProgram::TitleFormat).replace("%s", caption));
}

void TfrmMain::BringToFront() {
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

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (startedUp_ && !shutDown_) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto whole = [](const QString& t) -> std::optional<int> {
      const auto n = ParseInteger(t.toStdString());
      if (!n || *n < INT32_MIN || *n > INT32_MAX) return std::nullopt;
      return static_cast<int>(*n);
    };
    std::optional<std::string> templateName;
    if (!selTemplate->currentText().isEmpty())
      templateName = selTemplate->currentText().toStdString();
    trayTimer_.stop();
    program_.ShutDown(true, whole(txtPort->text()), whole(txtTimeout->text()), templateName);
    shutDown_ = true;
    QApplication::restoreOverrideCursor();
  }
  event->accept();
}

}  // namespace quorin
