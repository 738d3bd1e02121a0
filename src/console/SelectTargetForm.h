// TfrmSelectTarget: the list of stored targets from which the administrator
// adds one to the poll being edited as a shared target (the target then
// belongs to both polls). The search box filters by name or pinyin key; a
// double-click or " 添加" hands the selected target to `add` and, when it
// was added, takes it off the list. Console thread only.
//
// Object names: txtSearch, btnSearch, lstFound, btnAdd, btnClose.
#pragma once

#include <QDialog>
#include <functional>

#include "data/PollEdits.h"

class QLineEdit;
class QTreeWidget;

namespace quorin {

class TfrmSelectTarget : public QDialog {
  Q_OBJECT
 public:
  // The list leaves out the targets of poll `pollId` (0: none); `add` says
  // whether the target was added.
  TfrmSelectTarget(TDBQuorin& db, int32_t pollId, std::function<bool(const TStoredTarget&)> add,
                   QWidget* parent);

  // Lists the stored targets matching the search box (at most 500).
  void Search();
  // Adds the selected target.
  void AddSelected();

 private:
  TDBQuorin& db_;
  int32_t pollId_;
  std::function<bool(const TStoredTarget&)> add_;
  std::vector<TStoredTarget> found_;
  QLineEdit* txtSearch = nullptr;
  QTreeWidget* lstFound = nullptr;
};

}  // namespace quorin
