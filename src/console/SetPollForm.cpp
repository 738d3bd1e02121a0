/*
 * Builds the poll dialog in code and moves a poll's settings between its widgets and editor_.
 * InitPoll() has to run before the dialog is used: it starts editor_ and fills the widgets from
 * the editor's record. Title, type, flags, votes and closing time stay in the widgets until Save()
 * gathers them into a TPollFields, while picture and target changes go to editor_ as they are
 * made. After a target command the list is rebuilt from the record, and its first column carries
 * the number by which the commands find the target again.
 */
#include "SetPollForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <cmath>

#include "ConsoleShell.h"
#include "Dialogs.h"
#include "EditorParts.h"
#include "HTMLEdit.h"
#include "PictureBox.h"
#include "SelectTargetForm.h"
#include "SetTargetForm.h"
#include "program/Program.h"
#include "program/editing/VotingRule.h"

namespace quorin {

namespace {

QString Utf8(const std::string& s) {
  return QString::fromStdString(s);
}

// A local date and time as the Julian day number the database keeps, and
// back (to the second).
double ToJulian(const QDateTime& t) {
  // Julian days begin at noon, so midnight of a date lies half a day before the whole number
  // toJulianDay() gives. For 2000-01-01 12:00 that is 2451545 - 0.5 + 0.5 = 2451545.0.
  return static_cast<double>(t.date().toJulianDay()) - 0.5 +
         t.time().msecsSinceStartOfDay() / 86400000.0;
}
QDateTime FromJulian(double julian) {
  // Adding 0.5 moves the day change from noon to midnight, so the whole part is the date and the
  // rest the time of day: 2451545.25 becomes 2451545.75, day 2451545 and 0.75 * 86400 = 64800
  // seconds, which is 2000-01-01 18:00.
  const double day = std::floor(julian + 0.5);
  // Rounded, because the fraction of so large a double is inexact and truncation could lose a
  // second. A result of 86400 still works: addSecs() carries it into the next day.
  const int seconds = static_cast<int>(std::lround((julian + 0.5 - day) * 86400));
  return QDateTime(QDate::fromJulianDay(static_cast<qint64>(day)), QTime(0, 0)).addSecs(seconds);
}

}  // namespace

TfrmSetPoll::TfrmSetPoll(TConsoleShell& main, QWidget* parent)
    : QDialog(parent), main_(main), editor_(*main.Program().Votes(), main.Program().WebFolder()) {
  setObjectName("frmSetPoll");
  txtTitle = new QLineEdit;
  txtTitle->setObjectName("txtTitle");
  selType = new QComboBox;
  selType->setObjectName("selType");
  // The position in this list is the stored value: Save() writes the index as PollTypeID and
  // InitPoll() selects by it, so reordering the entries would change the type of stored polls.
  selType->addItems({QString::fromUtf8("匿名"), QString::fromUtf8("验证")});
  auto check = [](const char* name, const char* caption) {
    auto* box = new QCheckBox(QString::fromUtf8(caption));
    box->setObjectName(name);
    return box;
  };
  chkActive = check("chkActive", "上线");
  chkCanRepost = check("chkCanRepost", "允许重投");
  chkCanViewStats = check("chkCanViewStats", "允许查阅报表");
  chkStatsAtEnd = check("chkStatsAtEnd", "结束后公布");
  // The signal comes only when the tick changes, so InitPoll() also sets the enabled state itself.
  connect(chkCanViewStats, &QCheckBox::toggled, chkStatsAtEnd, &QWidget::setEnabled);
  lblRule = new QLabel;
  lblRule->setObjectName("lblRule");
  lblRule->setWordWrap(true);
  spnAllowVotes = new QSpinBox;
  spnAllowVotes->setObjectName("spnAllowVotes");
  // The spin box clamps to this range: a stored count of 0 would show as 1, and Save() writes the
  // count shown.
  spnAllowVotes->setRange(1, 65535);
  chkEndDate = check("chkEndDate", "截止时间");
  dtpEndDate = new QDateTimeEdit;
  dtpEndDate->setObjectName("dtpEndDate");
  dtpEndDate->setDisplayFormat("yyyy-MM-dd HH:mm");
  dtpEndDate->setCalendarPopup(true);
  connect(chkEndDate, &QCheckBox::toggled, dtpEndDate, &QWidget::setEnabled);
  imgIntro = new TPictureBox("acSetImage", "acClearImage");
  imgIntro->setObjectName("imgIntro");
  imgIntro->setFixedSize(150, 150);
  edtContent = new THTMLEdit;
  edtContent->setObjectName("edtContent");
  BuildTargetList();
  btnSave = new QPushButton(QString::fromUtf8(" 保存"));
  btnSave->setObjectName("btnSave");
  // Push buttons in a dialog are auto-default, so without this Save would answer Enter whenever it
  // has the focus.
  btnSave->setAutoDefault(false);
  btnClose = new QPushButton(QString::fromUtf8(" 关闭"));
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);  // Enter and Esc both close without saving

  auto* flags = new QHBoxLayout;
  for (QWidget* w : {static_cast<QWidget*>(chkActive), static_cast<QWidget*>(chkCanRepost),
                     static_cast<QWidget*>(chkCanViewStats), static_cast<QWidget*>(chkStatsAtEnd)})
    flags->addWidget(w);
  flags->addStretch();
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("标题"), txtTitle);
  fields->addRow(QString::fromUtf8("类型"), selType);
  fields->addRow(flags);
  fields->addRow(QString::fromUtf8("每人最多投票数"), spnAllowVotes);
  auto* closing = new QHBoxLayout;
  closing->addWidget(chkEndDate);
  closing->addWidget(dtpEndDate, 1);
  fields->addRow(closing);
  fields->addRow(QString::fromUtf8("规则"), lblRule);
  auto* top = new QHBoxLayout;
  top->addLayout(fields, 1);
  top->addWidget(imgIntro);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClose);
  auto* layout = new QFormLayout(this);
  layout->addRow(top);
  layout->addRow(QString::fromUtf8("说明"), edtContent);
  layout->addRow(QString::fromUtf8("对象"), lstTargets);
  layout->addRow(buttons);
  resize(720, 640);

  // Makes a slot that runs a member function inside RunCommand(), which handles an exception from
  // the editor before it can reach Qt's event loop.
  auto command = [this](void (TfrmSetPoll::*run)()) {
    return [this, run] { RunCommand(this, [this, run] { (this->*run)(); }); };
  };
  connect(btnSave, &QPushButton::clicked, this, command(&TfrmSetPoll::Save));
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // The dialog keeps no picture state of its own: setting, clearing and finding the file all go
  // through editor_.
  WirePicture(this, main_, imgIntro,
              {[this](const std::string& file) { editor_.SetIntroImage(file, ProgressTick(this)); },
               [this] { editor_.ClearIntroImage(); }, [this] { return editor_.IntroImageFile(); }});
  WireMediaButtons(this, edtContent, [this](TMediaKind kind) { InsertMedia(kind); });
  connect(selType, &QComboBox::currentIndexChanged, this, [this] { ShowRule(); });
  connect(chkCanRepost, &QCheckBox::toggled, this, [this] { ShowRule(); });
  connect(spnAllowVotes, &QSpinBox::valueChanged, this, [this] { ShowRule(); });
}

// Reads the widgets, not the record, so the text follows choices that are not saved yet. The guest
// settings are taken from the configuration at each call.
void TfrmSetPoll::ShowRule() {
  const TConfig& config = main_.Program().Config();
  lblRule->setText(QString::fromStdString(
      VotingRuleText({selType->currentIndex(), chkCanRepost->isChecked(), spnAllowVotes->value(),
                      config.GuestVoteInterval(), config.GuestVoteByAddress()})));
}

void TfrmSetPoll::BuildTargetList() {
  lstTargets = new QTreeWidget;
  lstTargets->setObjectName("lstTargets");
  lstTargets->setRootIsDecorated(false);
  lstTargets->setHeaderLabels({QString::fromUtf8(" 序号"), QString::fromUtf8("名称"),
                               QString::fromUtf8("图片"), QString::fromUtf8("说明"),
                               QString::fromUtf8("  票数")});
  lstTargets->header()->setSectionResizeMode(3, QHeaderView::Stretch);
  for (const auto& [column, width] : {std::pair{0, 60}, {1, 200}, {2, 160}})
    lstTargets->setColumnWidth(column, width);
  lstTargets->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* menu = new QMenu(this);
  struct TEntry {
    const char* name;
    const char* caption;
    void (TfrmSetPoll::*run)();
  };
  for (const TEntry& e : {TEntry{"acSelectTarget", "选择投票对象", &TfrmSetPoll::SelectTarget},
                          TEntry{"acNewTarget", "新建投票对象", &TfrmSetPoll::NewTarget},
                          TEntry{"acEditTarget", "编辑投票对象", &TfrmSetPoll::EditTarget},
                          TEntry{"acDeleteTarget", "删除投票对象", &TfrmSetPoll::DeleteTarget}}) {
    QAction* action = menu->addAction(QString::fromUtf8(e.caption));
    action->setObjectName(e.name);
    connect(action, &QAction::triggered, this,
            [this, run = e.run] { RunCommand(this, [this, run] { (this->*run)(); }); });
    // Editing and deleting need a row, so these two actions are kept for the menu handler below,
    // which hides them when none is selected.
    if (e.run == &TfrmSetPoll::EditTarget) acEditTarget = action;
    if (e.run == &TfrmSetPoll::DeleteTarget) acDeleteTarget = action;
  }
  // The position is relative to the viewport, without the header, hence the mapping through
  // viewport(). popup() returns at once; the menu belongs to the dialog and so outlives this
  // handler.
  connect(lstTargets, &QWidget::customContextMenuRequested, this, [this, menu](const QPoint& at) {
    const bool selected = SelectedNumber() != 0;
    acEditTarget->setVisible(selected);
    acDeleteTarget->setVisible(selected);
    menu->popup(lstTargets->viewport()->mapToGlobal(at));
  });
  connect(lstTargets, &QTreeWidget::itemDoubleClicked, this,
          [this] { RunCommand(this, [this] { EditTarget(); }); });
}

// editor_.Init() must come first, since the record, picture and targets read below are its result.
// For a new poll the setting widgets get fixed starting values and the record's fields are not
// consulted. ShowRule() closes the method because a setter that leaves a value unchanged sends no
// signal.
void TfrmSetPoll::InitPoll(bool pollExists, int32_t pollId) {
  editor_.Init(pollExists, pollId);
  const TPoll& poll = editor_.Record();
  setWindowTitle(QString::fromUtf8(pollExists ? "编辑投票" : "新建投票"));
  // A new poll: online, re-voting and statistics allowed, anonymous, one vote.
  selType->setCurrentIndex(pollExists ? poll.PollTypeID : 0);
  txtTitle->setText(pollExists ? Utf8(poll.Title) : QString());
  edtContent->SetText(pollExists ? Utf8(poll.Content) : QString());
  spnAllowVotes->setValue(pollExists ? poll.AllowVotes : 1);
  chkActive->setChecked(!pollExists || poll.Active == 1);
  chkCanRepost->setChecked(!pollExists || poll.CanRepost == 1);
  chkCanViewStats->setChecked(!pollExists || poll.CanViewStats != 0);
  // Two boxes show the three states of CanViewStats: 0 clears both, 1 ticks only the first,
  // StatsAfterClosing ticks both.
  chkStatsAtEnd->setChecked(pollExists && poll.CanViewStats == StatsAfterClosing);
  chkStatsAtEnd->setEnabled(chkCanViewStats->isChecked());
  // No closing time unless one is set; the field proposes a week from now.
  const bool closes = pollExists && poll.EndDate > 0;
  chkEndDate->setChecked(closes);
  dtpEndDate->setEnabled(closes);
  dtpEndDate->setDateTime(closes ? FromJulian(poll.EndDate)
                                 : QDateTime(QDate::currentDate().addDays(7), QTime(18, 0)));
  imgIntro->ShowFile(editor_.IntroImageFile());
  ShowTargets();
  ShowRule();
}

// Stops at the first failure, title before targets. Trimming serves the test only; Save() stores
// the title as typed. The rows are counted, not the record's entries, because ShowTargets() leaves
// deleted targets out, so a poll with nothing but deleted targets fails too.
bool TfrmSetPoll::CheckPoll() {
  if (txtTitle->text().trimmed().isEmpty()) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("请输入投票标题"));
    txtTitle->setFocus();
    return false;
  }
  if (lstTargets->topLevelItemCount() == 0) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("请创建投票对象"));
    lstTargets->setFocus();
    return false;
  }
  return true;
}

void TfrmSetPoll::Save() {
  if (!CheckPoll()) return;
  TPollFields fields;
  fields.PollTypeID = selType->currentIndex();
  fields.Title = txtTitle->text().toStdString();
  fields.Content = edtContent->Text().toStdString();
  fields.CanRepost = chkCanRepost->isChecked() ? 1 : 0;
  // The first box decides: the second keeps its tick while disabled, and that tick must not count
  // when statistics are off.
  fields.CanViewStats = !chkCanViewStats->isChecked() ? 0
                        : chkStatsAtEnd->isChecked()  ? StatsAfterClosing
                                                      : 1;
  fields.Active = chkActive->isChecked() ? 1 : 0;
  fields.AllowVotes = spnAllowVotes->value();
  // 0 stands for no closing time, and InitPoll() takes only a value above 0 as one.
  fields.EndDate = chkEndDate->isChecked() ? ToJulian(dtpEndDate->dateTime()) : 0;
  // On failure the dialog stays open with its entries, so the administrator can try again; only
  // success closes it.
  if (!editor_.Save(fields)) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("投票设置失败。"));
    return;
  }
  accept();
}

// Rebuilds the rows, which drops the old selection. The default `select` of 0 matches no row,
// since entries numbered 0 or less are skipped.
void TfrmSetPoll::ShowTargets(int32_t select) {
  lstTargets->clear();
  for (const TPollTarget& t : editor_.Record().Targets) {
    if (t.TargetID <= 0) continue;  // deleted
    auto* row =
        new QTreeWidgetItem(lstTargets, {QString::number(t.TargetID), Utf8(t.Name), Utf8(t.Photo),
                                         Utf8(t.Note), QString::number(t.VoteCount)});
    if (t.TargetID == select) lstTargets->setCurrentItem(row);
  }
}

int32_t TfrmSetPoll::SelectedNumber() const {
  const QTreeWidgetItem* row = lstTargets->currentItem();
  // A row can remain current after it has been deselected, so both are checked. The number is read
  // back from column 0, where ShowTargets() put it.
  return row && row->isSelected() ? row->text(0).toInt() : 0;
}

void TfrmSetPoll::SelectTarget() {
  // The callback runs while the dialog is still open, so several targets can be added in one visit
  // and the list behind it is redrawn after each try.
  TfrmSelectTarget dialog(
      *main_.Program().Votes(), editor_.Record().PollID,
      [this](const TStoredTarget& target) {
        const bool added = editor_.AddStoredTarget(target);
        ShowTargets();
        return added;
      },
      this);
  dialog.exec();
}

void TfrmSetPoll::NewTarget() {
  TfrmSetTarget dialog(main_, this);
  dialog.InitTarget(editor_.PollExists(), false, editor_.Record().PollID, editor_.NextNumber(),
                    editor_.Record());
  dialog.exec();
  if (!dialog.Saved()) return;
  // There are three outcomes: added, refused, or raised. RunCommand() has already reported the
  // last one, so the warning below is for a plain refusal and no failure is announced twice.
  bool added = false;
  // A photo that cannot be filed is reported; the target is stored and shows.
  const bool raised = !RunCommand(this, [&] { added = editor_.AddTarget(dialog.TargetRecord()); });
  if (!added && !raised)
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("新增投票对象失败。"));
  // Selects the last entry of the record, where an added target is expected. The empty check is
  // needed because back() on an empty list is undefined.
  ShowTargets(editor_.Record().Targets.empty() ? 0 : editor_.Record().Targets.back().TargetID);
}

void TfrmSetPoll::EditTarget() {
  const int32_t n = SelectedNumber();
  if (n == 0) return;
  TfrmSetTarget dialog(main_, this);
  // The dialog opens a shared target by its own poll and number, not by the row's. If row 3 stands
  // for HomePollID 7 and TargetID 42, it gets 7 and 42, with pollExists true although the poll
  // being edited is not stored.
  if (const auto shared = editor_.SharedTarget(n))  // a stored target in a new poll
    dialog.InitTarget(true, true, static_cast<int32_t>(shared->HomePollID),
                      static_cast<int32_t>(shared->TargetID), editor_.Record());
  else
    dialog.InitTarget(editor_.PollExists(), true, editor_.Record().PollID, n, editor_.Record());
  dialog.exec();
  if (!dialog.Saved()) return;
  // The poll's record knows the target by the row number, so the result goes back under n even
  // when the dialog worked with another number.
  editor_.ReplaceTarget(n, dialog.TargetRecord());
  ShowTargets(n);
}

// Without a selected row this does nothing. Afterwards no row is selected, so a repeated command
// cannot hit a neighbouring target.
void TfrmSetPoll::DeleteTarget() {
  if (const int32_t n = SelectedNumber()) {
    editor_.DeleteTarget(n);
    ShowTargets();
  }
}

void TfrmSetPoll::InsertMedia(TMediaKind kind) {
  // A poll that is not stored yet has no number to file the media under, so 0 is passed.
  main_.InsertMediaFile(edtContent, TAttachmentHost::Poll, kind,
                        editor_.PollExists() ? editor_.Record().PollID : 0);
}

}  // namespace quorin
