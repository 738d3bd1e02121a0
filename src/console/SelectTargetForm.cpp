/*
 * Lets the user search stored targets and hand chosen ones to a callback, staying open so that
 * several can be added. Search fills found_ and the tree in the same order, and AddSelected relies
 * on this to get from the selected row to its record. Whatever changes one of the two lists must
 * change the other alike.
 */
#include "SelectTargetForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "Dialogs.h"

namespace quorin {

namespace {

// Passed to each search as its limit on the targets listed.
constexpr int64_t kMaxListed = 500;

}  // namespace

// The callback must hold a function, since AddSelected calls it without a check; its false result
// means the target was not added.
TfrmSelectTarget::TfrmSelectTarget(TDBQuorin& db, int32_t pollId,
                                   std::function<bool(const TStoredTarget&)> add, QWidget* parent)
    : QDialog(parent), db_(db), pollId_(pollId), add_(std::move(add)) {
  setObjectName("frmSelectTarget");
  setWindowTitle(QString::fromUtf8("选择投票对象"));
  txtSearch = new QLineEdit;
  txtSearch->setObjectName("txtSearch");
  txtSearch->setPlaceholderText(QString::fromUtf8("名称或拼音首字母"));
  auto* btnSearch = new QPushButton(QString::fromUtf8(" 查找"));
  btnSearch->setObjectName("btnSearch");
  // Keeps Return in the search box to the search alone, instead of also pressing a dialog button.
  btnSearch->setAutoDefault(false);
  lstFound = new QTreeWidget;
  lstFound->setObjectName("lstFound");
  lstFound->setRootIsDecorated(false);
  lstFound->setHeaderLabels({QString::fromUtf8(" 序号"), QString::fromUtf8("名称"),
                             QString::fromUtf8("关键字"), QString::fromUtf8("所属投票数")});
  lstFound->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  auto* btnAdd = new QPushButton(QString::fromUtf8(" 添加"));
  btnAdd->setObjectName("btnAdd");
  btnAdd->setAutoDefault(false);
  auto* btnClose = new QPushButton(QString::fromUtf8(" 关闭"));
  btnClose->setObjectName("btnClose");
  btnClose->setAutoDefault(false);

  auto* search = new QHBoxLayout;
  search->addWidget(txtSearch, 1);
  search->addWidget(btnSearch);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnAdd);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(search);
  layout->addWidget(lstFound, 1);
  layout->addLayout(buttons);
  resize(480, 400);

  connect(btnSearch, &QPushButton::clicked, this, &TfrmSelectTarget::Search);
  connect(txtSearch, &QLineEdit::returnPressed, this, &TfrmSelectTarget::Search);
  connect(btnAdd, &QPushButton::clicked, this, &TfrmSelectTarget::AddSelected);
  connect(lstFound, &QTreeWidget::itemDoubleClicked, this, &TfrmSelectTarget::AddSelected);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  // Runs once with the box still empty, so the dialog opens with a list.
  Search();
}

void TfrmSelectTarget::Search() {
  found_ = SearchTargets(db_, txtSearch->text().trimmed().toStdString(), pollId_, kMaxListed);
  lstFound->clear();
  // Row i of the tree is found_[i]. Turning on sorting in the tree would break this match.
  for (const TStoredTarget& t : found_)
    new QTreeWidgetItem(lstFound,
                        {QString::number(t.TargetID), QString::fromStdString(t.Name),
                         QString::fromStdString(t.KeyWord), QString::number(t.PollCount)});
}

void TfrmSelectTarget::AddSelected() {
  QTreeWidgetItem* row = lstFound->currentItem();
  // Nothing is selected, for example after a search without results.
  if (!row) return;
  const int index = lstFound->indexOfTopLevelItem(row);
  if (!add_(found_[static_cast<size_t>(index)])) {
    ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("无法添加该投票对象。"));
    return;
  }
  // Both lists drop the same position, so later rows still match: after removing index 2, the old
  // index 3 is 2 in both. Deleting the item also takes it out of the tree.
  found_.erase(found_.begin() + index);
  delete row;
}

}  // namespace quorin
