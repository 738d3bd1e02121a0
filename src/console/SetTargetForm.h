// TfrmSetTarget: the target editor, a modal dialog the poll editor opens to
// add a target to the poll being edited or to change one of its targets:
// name, note (HTML) and photo. A stored target of a stored poll is written
// at once (save, photo); otherwise the poll editor takes TargetRecord()
// after the dialog has closed with Saved(). Console thread only.
//
// Object names: txtName, edtNote, imgPhoto (its menu: acSetPhoto,
// acClearPhoto), btnSave, btnClose.
#pragma once

#include <QDialog>

#include "program/editing/PollEditor.h"

class QLineEdit;
class QPushButton;

namespace quorin {

class TConsoleShell;
class THTMLEdit;
class TPictureBox;

class TfrmSetTarget : public QDialog {
  Q_OBJECT
 public:
  TfrmSetTarget(TConsoleShell& main, QWidget* parent);

  // Prepares the dialog: see TTargetEditor::Init.
  void InitTarget(bool pollExists, bool targetExists, int32_t pollId, int32_t n, const TPoll& poll);
  // False, after the warning and with the focus on the name, for a blank name.
  bool CheckTarget();
  bool Saved() const { return editor_.Saved(); }
  const TPollTarget& TargetRecord() const { return editor_.Record(); }

  // Commands (the buttons and the photo's menu).
  void Save();

 private:
  void InsertMedia(TMediaKind kind);

  TConsoleShell& main_;
  TTargetEditor editor_;
  QLineEdit* txtName = nullptr;
  THTMLEdit* edtNote = nullptr;
  TPictureBox* imgPhoto = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnClose = nullptr;
};

}  // namespace quorin
