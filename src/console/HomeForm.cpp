/*
 * Shows the polls page by page with a gallery of the selected poll's targets below, and runs the
 * poll commands from a context menu. LoadPollList rebuilds the rows and the page controls from the
 * database; LoadPollTargets fills the gallery and notes its poll in galleryPoll_, which the export
 * and the voter window use. The poll number is kept only as the text of column 0 and is read back
 * from there. Commands that change polls do so first, then reload the list and then the gallery,
 * because a reload deletes every row and with it the selection.
 */
#include "HomeForm.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <sstream>

#include "ConsoleShell.h"
#include "Dialogs.h"
#include "QRCodeForm.h"
#include "SelectForm.h"
#include "core/DateTime.h"
#include "data/PollList.h"
#include "program/Program.h"
#include "program/editing/PollCommands.h"
#include "program/editing/PollState.h"
#include "program/editing/QrCode.h"
#include "program/editing/ResultExport.h"

namespace quorin {

namespace {

const char* const kYesNo[] = {"否", "是"};

// Only 1 counts as yes; any other number is shown as no.
QString YesNo(int64_t value) {
  return QString::fromUtf8(kYesNo[value == 1 ? 1 : 0]);
}

// The creation date as the list shows it: without the time at midnight.
QString CreationText(double julianDay) {
  const TDateTime t = JulianToDateTime(julianDay);
  // A day has 86400000 milliseconds, so a time less than half a millisecond past midnight counts
  // as midnight. The tolerance absorbs the rounding of dates held as fractions of a day; 6:00, a
  // fraction of 0.25, is shown with its time.
  const bool midnight = std::abs(t - std::floor(t)) < 0.5 / 86400000;
  return QString::fromStdString(midnight ? FormatShortDate(t) : FormatDateTime(t));
}

// The poll list: after a mouse button is released (and a click on a check
// box has changed it), tells which row is under the pointer and whether the
// click was on its check box. A key that ticks or clears the current row's
// box (Space) counts as a click on it.
class TPollListView : public QTreeWidget {
 public:
  using TReleased = std::function<void(QTreeWidgetItem*, bool)>;
  explicit TPollListView(TReleased released) : released_(std::move(released)) {}

 protected:
  // The base class changes the check box during its own handling, so the state is read before and
  // after it, and a difference means the box was hit. The row is looked up again afterwards
  // because handlers run by the base call may have changed the list. A release beside the rows
  // reports null.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QTreeWidgetItem* row = itemAt(event->position().toPoint());
    const Qt::CheckState before = row ? row->checkState(0) : Qt::Unchecked;
    QTreeWidget::mouseReleaseEvent(event);
    if (row) row = itemAt(event->position().toPoint());
    released_(row, row && row->checkState(0) != before);
  }
  void keyPressEvent(QKeyEvent* event) override {
    QTreeWidgetItem* row = currentItem();
    const Qt::CheckState before = row ? row->checkState(0) : Qt::Unchecked;
    QTreeWidget::keyPressEvent(event);
    // The pointer is compared before it is used: a key that moved to another row, or a row that
    // has gone meanwhile, must not be read as a tick.
    if (row && currentItem() == row && row->checkState(0) != before) released_(row, true);
  }

 private:
  TReleased released_;
};

}  // namespace

TfrmHome::TfrmHome(TConsoleShell& main, QWidget* parent) : QWidget(parent), main_(main) {
  setObjectName("frmHome");
  setWindowTitle(QString::fromUtf8("服务器管理"));
  // Creates the layout that the splitter is added to further down, so it has to run first.
  BuildBar();
  lstPolls = new TPollListView(
      [this](QTreeWidgetItem* row, bool onCheckBox) { Released(row, onCheckBox); });
  lstPolls->setObjectName("lstPolls");
  lstPolls->setRootIsDecorated(false);
  lstPolls->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The texts are for display, and column 0 is also the key of the row; editing in place would
  // break the link to the poll.
  lstPolls->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lstPolls->setHeaderLabels({QString::fromUtf8("  序号"), QString::fromUtf8("上线"),
                             QString::fromUtf8("验证"), QString::fromUtf8("重投"),
                             QString::fromUtf8("阅表"), QString::fromUtf8("标题"),
                             QString::fromUtf8("   创建日期"), QString::fromUtf8("截止时间")});
  // Column 7 has no width here: Qt stretches the last column over the space that is left.
  for (const auto& [column, width] :
       {std::pair{0, 80}, {1, 48}, {2, 48}, {3, 48}, {4, 48}, {5, 380}, {6, 150}})
    lstPolls->setColumnWidth(column, width);
  lstGallery = new QListWidget;
  lstGallery->setObjectName("lstGallery");
  lstGallery->setViewMode(QListView::IconMode);
  lstGallery->setIconSize({96, 96});
  lstGallery->setGridSize({128, 128});
  lstGallery->setResizeMode(QListView::Adjust);
  lstGallery->setMovement(QListView::Static);
  lstGallery->setWordWrap(true);
  // Needs both lists, since it attaches the context menus to them.
  BuildMenu();

  auto* split = new QSplitter(Qt::Vertical);
  split->addWidget(lstPolls);
  split->addWidget(lstGallery);
  split->setSizes({360, 200});
  static_cast<QVBoxLayout*>(layout())->addWidget(split, 1);

  connect(lstPolls, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row) {
    // A click can also take the selection away; the gallery then keeps its poll.
    if (row && row->isSelected()) LoadPollTargets(row->text(0).toLongLong());
  });
  connect(lstPolls, &QTreeWidget::itemDoubleClicked, this, [this] { RowDoubleClicked(); });
  connect(lstGallery, &QListWidget::itemDoubleClicked, this, [this] { TileDoubleClicked(); });
}

void TfrmHome::BuildBar() {
  selFilter = new QComboBox;
  selFilter->setObjectName("selFilter");
  // LoadPollList casts the index to TPollFilter, so the entries must stay in the order of that
  // enum.
  selFilter->addItems({QString::fromUtf8("全部投票"), QString::fromUtf8("上线投票"),
                       QString::fromUtf8("下线投票")});
  txtSearch = new QLineEdit;
  txtSearch->setObjectName("txtSearch");
  auto* btnSearch = new QPushButton(QString::fromUtf8("查找投票"));
  btnSearch->setObjectName("btnSearch");
  auto button = [](const char* name, const char* caption) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setText(QString::fromUtf8(caption));
    // Disabled until LoadPollList knows how many pages there are.
    b->setEnabled(false);
    return b;
  };
  btnFirst = button("btnFirst", "首页");
  btnPrior = button("btnPrior", "上一页");
  btnNext = button("btnNext", "下一页");
  btnLast = button("btnLast", "末页");
  selPage = new QComboBox;
  selPage->setObjectName("selPage");
  selPage->setMinimumWidth(80);

  auto* bar = new QHBoxLayout;
  bar->addWidget(selFilter);
  bar->addWidget(txtSearch, 1);
  bar->addWidget(btnSearch);
  bar->addSpacing(16);
  for (QWidget* w : {static_cast<QWidget*>(btnFirst), static_cast<QWidget*>(btnPrior),
                     static_cast<QWidget*>(btnNext), static_cast<QWidget*>(btnLast),
                     static_cast<QWidget*>(selPage)})
    bar->addWidget(w);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);

  const auto pages = [this] { return selPage->count(); };
  // A new search starts on page 1, because the page shown before may not exist in its result.
  connect(btnSearch, &QPushButton::clicked, this, [this] { LoadPollList(1); });
  connect(btnFirst, &QToolButton::clicked, this, [this] { LoadPollList(1); });
  connect(btnPrior, &QToolButton::clicked, this, [this, pages] {
    if (pages() > 1) LoadPollList(std::max(CurrentPage() - 1, 1));
  });
  connect(btnNext, &QToolButton::clicked, this, [this, pages] {
    if (pages() > 1) LoadPollList(std::min(CurrentPage() + 1, pages()));
  });
  connect(btnLast, &QToolButton::clicked, this,
          [this, pages] { LoadPollList(std::max(pages(), 1)); });
  // The signal activated comes from a choice by the user, not from setCurrentIndex; the index
  // counts from 0, pages from 1.
  connect(selPage, &QComboBox::activated, this, [this](int index) { LoadPollList(index + 1); });
}

void TfrmHome::BuildMenu() {
  menu_ = new QMenu(this);
  struct TCommand {
    const char* name;
    const char* caption;
    void (TfrmHome::*run)();
    // Where the new action is stored, so that UpdateMenu can reach it. Commands that stay
    // available without a selected poll share one local variable instead.
    QAction** keep;
  };
  QAction* unused = nullptr;
  const TCommand commands[] = {
      {"acNewPoll", "新建投票", &TfrmHome::NewPoll, &unused},
      {"acCopyPoll", "复制投票", &TfrmHome::CopyPoll, &acCopyPoll},
      {"acEditPoll", "编辑投票", &TfrmHome::EditPoll, &acEditPoll},
      {"acDeletePoll", "删除投票", &TfrmHome::DeletePoll, &acDeletePoll},
      {"acSetHome", "设为首页", &TfrmHome::SetHomePoll, &acSetHome},
      {"acResetHome", "重置首页", &TfrmHome::ResetHomePoll, &unused},
      {"acExportResult", "导出结果", &TfrmHome::ExportResult, &acExportResult},
      {"acQRCode", "二维码", &TfrmHome::ShowQRCode, &acQRCode},
  };
  for (const TCommand& c : commands) {
    QAction* action = menu_->addAction(QString::fromUtf8(c.caption));
    action->setObjectName(c.name);
    // The method pointer is copied into the handler because the table is gone when this function
    // returns. RunCommand shows whatever the command raises.
    connect(action, &QAction::triggered, this,
            [this, run = c.run] { RunCommand(this, [this, run] { (this->*run)(); }); });
    *c.keep = action;
  }
  // The gallery offers the export of the poll it shows.
  lstGallery->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The same action object sits in both menus, so the visibility UpdateMenu gives it holds for the
  // gallery too. It must exist by now, which the loop above sees to.
  lstGallery->addAction(acExportResult);
  lstPolls->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lstPolls, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The state is worked out just before the menu opens, as the service or the poll may have
    // changed since the last time.
    UpdateMenu();
    menu_->popup(lstPolls->viewport()->mapToGlobal(at));
  });
}

void TfrmHome::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Reads afresh whenever the window is shown, which also returns the list to page 1.
  LoadPollList(1);
}

int TfrmHome::CurrentPage() const {
  // Gives 0 while the selector is empty, since Qt reports index -1 then; LoadPollList raises a
  // page below 1 to 1 before it applies the upper limit.
  return selPage->currentIndex() + 1;
}

void TfrmHome::LoadPollList(int page, int pageSize) {
  lstPolls->clear();
  TDBQuorin& db = *main_.Program().Votes();
  const auto filter = static_cast<TPollFilter>(selFilter->currentIndex());
  const std::string search = txtSearch->text().trimmed().toStdString();
  const int64_t count = CountPolls(db, filter, search);
  // Rounds up, so that a partly filled last page counts: 101 polls at 50 a page give 150 / 50 = 3
  // pages.
  const int pages = static_cast<int>((count + pageSize - 1) / pageSize);
  // The page asked for may have vanished: after the only poll of page 3 is deleted, the list shows
  // page 2.
  page = std::min(std::max(page, 1), pages);
  // The offset is counted in rows from 0, so page 3 at 50 a page starts at row 100. It is computed
  // in 64 bits to avoid an overflow of int.
  for (const TPollRow& p :
       ReadPollRows(db, filter, search, int64_t{page - 1} * pageSize, pageSize)) {
    auto* row = new QTreeWidgetItem(
        lstPolls,
        {QString::number(p.PollID), YesNo(p.Active), YesNo(p.PollTypeID), YesNo(p.CanRepost),
         YesNo(p.CanViewStats), QString::fromStdString(p.Title), CreationText(p.CreateDate),
         p.EndDate > 0 ? CreationText(p.EndDate) : QString()});
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for a row that has a check state. The box repeats column 1, and
    // Released keeps the two in step.
    row->setCheckState(0, p.Active == 1 ? Qt::Checked : Qt::Unchecked);
  }
  // The selector is rebuilt without running its own command.
  selPage->blockSignals(true);
  selPage->clear();
  for (int n = 1; n <= pages; ++n) selPage->addItem(QString::fromUtf8("第%1页").arg(n));
  if (pages > 0) selPage->setCurrentIndex(page - 1);
  selPage->blockSignals(false);
  // With fewer than two pages all three flags are false and the four buttons stay off. On page 1
  // of 2 only next and last are on; on page 2 of 3 all four are.
  const bool first = pages >= 2 && page == 1, last = pages >= 2 && page == pages;
  const bool middle = pages >= 2 && page > 1 && page < pages;
  btnFirst->setEnabled(last || middle);
  btnPrior->setEnabled(last || middle);
  btnNext->setEnabled(first || middle);
  btnLast->setEnabled(first || middle);
}

bool TfrmHome::LoadPollTargets(int64_t pollId) {
  // Holds back repainting until all tiles are in place; it has to be switched on again below.
  lstGallery->setUpdatesEnabled(false);
  lstGallery->clear();
  // Set even when the poll has no targets, or to 0 for an emptied gallery, so it matches what the
  // gallery shows rather than the selected row.
  galleryPoll_ = pollId;
  std::vector<TGalleryTile> tiles;
  if (pollId > 0)
    tiles = quorin::LoadPollTargets(*main_.Program().Votes(),
                                    TAttachmentFolders(main_.Program().WebFolder()),
                                    main_.Program().TemplateFolder() / "IntroImage.jpg", pollId);
  for (const TGalleryTile& tile : tiles) {
    QPixmap picture;
    auto* item = new QListWidgetItem(QString::fromStdString(tile.Caption), lstGallery);
    // A picture that cannot be loaded leaves the tile with its caption only.
    if (picture.load(QString::fromStdString(tile.Picture.string()))) item->setIcon(picture);
    // The caption does not identify the target; TileDoubleClicked reads its number back from here.
    item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(tile.TargetID));
  }
  lstGallery->setUpdatesEnabled(true);
  return !tiles.empty();
}

// Selects the poll if it is on the page shown. The gallery is filled either way, so the two can
// differ when the poll is on another page.
void TfrmHome::ShowPoll(int64_t pollId) {
  for (int i = 0; i < lstPolls->topLevelItemCount(); ++i)
    if (lstPolls->topLevelItem(i)->text(0).toLongLong() == pollId)
      lstPolls->setCurrentItem(lstPolls->topLevelItem(i));
  LoadPollTargets(pollId);
}

std::optional<int64_t> TfrmHome::SelectedPoll() const {
  const QTreeWidgetItem* row = lstPolls->currentItem();
  // In Qt a row can be current without being selected, for example after its selection was taken
  // away, so both are tested before a command may act on it.
  if (!row || !row->isSelected()) return std::nullopt;
  return row->text(0).toLongLong();
}

void TfrmHome::UpdateMenu() {
  const auto poll = SelectedPoll();
  for (QAction* a : {acCopyPoll, acEditPoll, acDeletePoll, acSetHome, acExportResult, acQRCode})
    a->setVisible(poll.has_value());
  if (!poll) return;
  // Asks the database instead of trusting the check box, which may be out of date.
  const bool online = PollIsOnline(*main_.Program().Votes(), *poll);
  const bool running = main_.Program().ServiceRunning();
  // A poll that voters can reach right now is locked against editing and deletion; it is free
  // again once it is offline or the service has stopped.
  acEditPoll->setEnabled(!(running && online));
  acDeletePoll->setEnabled(!(running && online));
  acSetHome->setEnabled(online);
}

void TfrmHome::ExportResult() {
  // The gallery follows the selected poll (or the one the command line showed).
  const int64_t poll = galleryPoll_;
  // Nothing is in the gallery, so there is nothing to export.
  if (poll <= 0) return;
  const auto file =
      AskFile(this, true, QString::fromUtf8("导出结果"), QString::fromUtf8("CSV 文件 (*.csv)"),
              QString::fromStdString(
                  (main_.Program().Home() / ("Poll_" + std::to_string(poll) + ".csv")).string()));
  if (!file) return;
  // No leaves out the single votes; it does not cancel the export.
  const bool votes = ShowMessage(this, TMessageKind::Confirmation,
                                 QString::fromUtf8("是否同时导出每一张投票？"), true);
  std::ostringstream csv;
  std::string error;
  // The whole text is built in memory first, so a failure while reading leaves the chosen file
  // untouched.
  if (!WritePollResultCsv(*main_.Program().Votes(), static_cast<int32_t>(poll), votes, csv,
                          error)) {
    ShowMessage(this, TMessageKind::Error, QString::fromStdString(error));
    return;
  }
  if (!WriteOwnerOnlyFile(file->toStdString(), csv.str())) {
    ShowMessage(this, TMessageKind::Error, QString::fromUtf8("无法写入文件：") + *file);
    return;
  }
  ShowMessage(this, TMessageKind::Information, QString::fromUtf8("导出成功。"));
}

void TfrmHome::ShowQRCode() {
  const auto poll = SelectedPoll();
  if (!poll) return;
  // Phones reach the site by the address it listens on, else by this
  // machine's network address; the administrator can put a name instead.
  QString host = QString::fromStdString(main_.Program().SiteHost());
  // Takes the first IPv4 address that is not a loopback one; once the host is filled, the
  // remaining addresses fail the first test.
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (host.isEmpty() && a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
      host = a.toString();
  if (host.isEmpty()) host = "127.0.0.1";
  // Text that is not a number gives 0, and the dialog then gets the program's own port: "8080" is
  // used as it is, an empty field is not.
  const int port = main_.PortText().toInt();
  const std::string title =
      main_.Program().Votes()->ReadPollState(static_cast<int32_t>(*poll)).Title;
  TfrmQRCode dialog(host, port > 0 ? port : main_.Program().Port(), static_cast<int>(*poll), this,
                    QString::fromStdString(main_.Program().Config().PublicUrl()),
                    QString::fromStdString(PollFileName(title, *poll)));
  dialog.exec();
}

// By now the click has already changed the check box, so its state is the wish, not yet the fact.
// Each outcome below brings the box and column 1 back into agreement.
void TfrmHome::Released(QTreeWidgetItem* row, bool onCheckBox) {
  if (!row || !onCheckBox) return;
  // Keeps further clicks off the list while the switch and a possible message box are running.
  lstPolls->setEnabled(false);
  const int64_t poll = row->text(0).toLongLong();
  const bool online = row->checkState(0) == Qt::Checked;
  switch (SetPollOnline(main_.Program(), poll, online)) {
    case TPollSwitch::Done:
      row->setText(1, YesNo(online ? 1 : 0));
      break;
    case TPollSwitch::NoTargets:
      // Changing the box from here passes through no mouse or key event, so this method is not
      // called again.
      row->setCheckState(0, Qt::Unchecked);
      ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("请创建投票对象"));
      break;
    case TPollSwitch::Failed:
      // Puts back the state from before the click: a failed attempt to go online clears the box, a
      // failed attempt to go offline ticks it.
      row->setCheckState(0, online ? Qt::Unchecked : Qt::Checked);
      break;
  }
  lstPolls->setEnabled(true);
}

void TfrmHome::RowDoubleClicked() {
  const auto poll = SelectedPoll();
  if (!poll) return;
  // While the service is stopped there is no page to open, so the poll is edited instead. That
  // agrees with UpdateMenu, which allows editing then even for an online poll.
  if (!main_.Program().ServiceRunning()) {
    RunCommand(this, [this] { EditPoll(); });
    return;
  }
  OpenUrl("http://localhost:" + main_.PortText() + "/Poll.htm?PollID=" + QString::number(*poll));
}

void TfrmHome::TileDoubleClicked() {
  const QListWidgetItem* tile = lstGallery->currentItem();
  if (!tile || !tile->isSelected()) return;
  TfrmSelect voters(*main_.Program().Votes(), window());
  // The poll comes from galleryPoll_, not from the selected row, because the tiles belong to it
  // even when ShowPoll found no row for it.
  voters.SetPollTargetIDs(galleryPoll_, tile->data(Qt::UserRole).toLongLong());
  voters.PrepareList("User");
  voters.exec();
}

void TfrmHome::NewPoll() {
  // False ends the command here, with list and gallery left as they are.
  if (!main_.EditPoll(std::nullopt, false)) return;
  LoadPollList(CurrentPage());
  LoadPollTargets(0);
}

void TfrmHome::EditPoll() {
  const auto poll = SelectedPoll();
  if (!poll) return;
  // Noted before the reload, which deletes the row objects; a pointer to the row would be dangling
  // afterwards.
  const int position = lstPolls->indexOfTopLevelItem(lstPolls->currentItem());
  if (!main_.EditPoll(static_cast<int32_t>(*poll), false)) return;
  LoadPollList(CurrentPage());
  // topLevelItem gives null when the list has become shorter than that position; then no row is
  // selected.
  if (QTreeWidgetItem* row = lstPolls->topLevelItem(position)) lstPolls->setCurrentItem(row);
  LoadPollTargets(*poll);
}

void TfrmHome::DeletePoll() {
  const auto poll = SelectedPoll();
  // The question is asked only when a poll is selected, and only Yes goes on.
  if (!poll ||
      !ShowMessage(this, TMessageKind::Confirmation, QString::fromUtf8("是否删除投票？"), true))
    return;
  // Qualified to reach the namespace function; the plain name would be this method.
  quorin::DeletePoll(*main_.Program().Votes(), TAttachmentFolders(main_.Program().WebFolder()),
                     *poll);
  // The home address must not lead to a poll that is gone.
  LeaveHome(main_.Program(), *poll);
  LoadPollList(CurrentPage());
  LoadPollTargets(0);
}

void TfrmHome::CopyPoll() {
  const auto poll = SelectedPoll();
  if (!poll) return;
  const int64_t copy = quorin::CopyPoll(*main_.Program().Votes(),
                                        TAttachmentFolders(main_.Program().WebFolder()), *poll);
  // Poll number 0 stands for failure; nothing was added that the list would have to show.
  if (copy == 0) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("复制投票失败。"));
    return;
  }
  LoadPollList(1);  // the copy has the highest number: first on page 1
  // The result is ignored because the copy exists whether or not the editor is confirmed; the list
  // is reloaded in both cases.
  main_.EditPoll(static_cast<int32_t>(copy), false);
  LoadPollList(1);
  LoadPollTargets(0);
}

void TfrmHome::SetHomePoll() {
  const auto poll = SelectedPoll();
  // Tested again although the menu disables the command for an offline poll: the poll may have
  // gone offline while the menu was open.
  if (!poll || !PollIsOnline(*main_.Program().Votes(), *poll)) return;
  main_.Program().SetHomePoll(static_cast<int32_t>(*poll));
  ShowMessage(this, TMessageKind::Information, QString::fromUtf8("首页设置成功。"));
}

void TfrmHome::ResetHomePoll() {
  // Poll number 0 stands for no home poll.
  main_.Program().SetHomePoll(0);
  ShowMessage(this, TMessageKind::Information, QString::fromUtf8("首页重置成功。"));
}

}  // namespace quorin
