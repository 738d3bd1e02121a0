// TfrmSetPoll: the poll editor, a modal dialog that creates a poll or
// changes a stored one: title, type, online state, re-voting, statistics
// (and whether they wait for the poll's end), votes per person, intro
// picture, description (HTML) and the list of targets, which are edited in
// the target editor; the voting rule these settings give is shown in words.
// The work is done by TPollEditor; this dialog shows it. Console thread only.
//
// Object names: txtTitle, selType, chkActive, chkCanRepost, chkCanViewStats,
// chkStatsAtEnd, lblRule, spnAllowVotes, imgIntro (menu: acSetImage, acClearImage), edtContent,
// lstTargets (menu: acSelectTarget, acNewTarget, acEditTarget,
// acDeleteTarget), btnSave, btnClose.
#pragma once

#include <QDialog>

#include "program/editing/PollEditor.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;

namespace quorin {

class TConsoleShell;
class THTMLEdit;
class TPictureBox;

class TfrmSetPoll : public QDialog {
  Q_OBJECT
 public:
  TfrmSetPoll(TConsoleShell& main, QWidget* parent);

  // Prepares the dialog for a new poll or for stored poll `pollId`.
  void InitPoll(bool pollExists, int32_t pollId);
  // False, after a warning and with the focus on the field, for a blank
  // title or an empty target list.
  bool CheckPoll();
  bool Saved() const { return editor_.Saved(); }
  const TPollEditor& Editor() const { return editor_; }

  // Commands (buttons and menus); the target commands act on the selected row.
  void Save();
  void SelectTarget();
  void NewTarget();
  void EditTarget();
  void DeleteTarget();

 private:
  void BuildTargetList();
  void ShowTargets(int32_t select = 0);
  // The number of the selected row; 0 when none is selected.
  int32_t SelectedNumber() const;
  void InsertMedia(TMediaKind kind);
  void ShowRule();

  TConsoleShell& main_;
  TPollEditor editor_;
  QLineEdit* txtTitle = nullptr;
  QComboBox* selType = nullptr;
  QCheckBox* chkActive = nullptr;
  QCheckBox* chkCanRepost = nullptr;
  QCheckBox* chkCanViewStats = nullptr;
  QCheckBox* chkStatsAtEnd = nullptr;
  QLabel* lblRule = nullptr;
  QCheckBox* chkEndDate = nullptr;
  QDateTimeEdit* dtpEndDate = nullptr;
  QSpinBox* spnAllowVotes = nullptr;
  TPictureBox* imgIntro = nullptr;
  THTMLEdit* edtContent = nullptr;
  QTreeWidget* lstTargets = nullptr;
  QAction* acEditTarget = nullptr;
  QAction* acDeleteTarget = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace quorin
