/*
 * Builds the target dialog and passes name, note and photo between its widgets and editor_.
 * InitTarget() must run before the dialog is used, as it sets up the editor and fills the widgets
 * from its record. Photo changes reach editor_ at once, name and note only through Save(), which
 * closes the dialog whether the editor accepts them or not.
 */
#include "SetTargetForm.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "ConsoleShell.h"
#include "Dialogs.h"
#include "EditorParts.h"
#include "HTMLEdit.h"
#include "PictureBox.h"
#include "data/DBQuorin.h"
#include "program/Program.h"

namespace quorin {

TfrmSetTarget::TfrmSetTarget(TConsoleShell& main, QWidget* parent)
    : QDialog(parent), main_(main), editor_(*main.Program().Votes(), main.Program().WebFolder()) {
  setObjectName("frmSetTarget");
  txtName = new QLineEdit;
  txtName->setObjectName("txtName");
  edtNote = new THTMLEdit;
  edtNote->setObjectName("edtNote");
  imgPhoto = new TPictureBox("acSetPhoto", "acClearPhoto");
  imgPhoto->setObjectName("imgPhoto");
  imgPhoto->setFixedSize(120, 120);
  btnSave = new QPushButton(QString::fromUtf8(" 保存"));
  btnSave->setObjectName("btnSave");
  // Enter pressed while Save has the focus thus still goes to Close, the default button.
  btnSave->setAutoDefault(false);
  btnClose = new QPushButton(QString::fromUtf8(" 关闭"));
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);  // Enter and Esc both close without saving

  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("名称"), txtName);
  fields->addRow(QString::fromUtf8("说明"), edtNote);
  auto* top = new QHBoxLayout;
  top->addLayout(fields, 1);
  top->addWidget(imgPhoto, 0, Qt::AlignTop);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnSave);
  buttons->addWidget(btnClose);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  resize(520, 300);

  connect(btnSave, &QPushButton::clicked, this, [this] { RunCommand(this, [this] { Save(); }); });
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
  WirePicture(this, main_, imgPhoto,
              {[this](const std::string& file) {
                 // The message only announces that the stored photo file will be deleted; it
                 // offers no choice, and SetPhoto() follows in either case. It must come first,
                 // while the old file is still the stored one.
                 if (!editor_.StoredPhotoFile().empty())
                   ShowMessage(this, TMessageKind::Information,
                               QString::fromUtf8("找到文件，将要删除"));
                 editor_.SetPhoto(file, ProgressTick(this));
               },
               [this] { editor_.ClearPhoto(); }, [this] { return editor_.PhotoFile(); }});
  WireMediaButtons(this, edtNote, [this](TMediaKind kind) { InsertMedia(kind); });
}

// What `n` means depends on the caller: the next free number for a new target, the row's number
// for an existing one, or the stored number together with the home poll for a shared one. The
// widgets are filled from the editor's record even for a new target, so Init() has to come first.
void TfrmSetTarget::InitTarget(bool pollExists, bool targetExists, int32_t pollId, int32_t n,
                               const TPoll& poll) {
  editor_.Init(pollExists, targetExists, pollId, n, poll);
  setWindowTitle(QString::fromUtf8(targetExists ? "编辑投票对象" : "新建投票对象"));
  const TPollTarget& target = editor_.Record();
  txtName->setText(QString::fromStdString(target.Name));
  edtNote->SetText(QString::fromStdString(target.Note));
  imgPhoto->ShowFile(editor_.PhotoFile());
}

bool TfrmSetTarget::CheckTarget() {
  // A name of blanks alone counts as empty, but Save() passes the name on untrimmed.
  if (!txtName->text().trimmed().isEmpty()) return true;
  ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("请输入名称"));
  txtName->setFocus();
  return false;
}

// A blank name keeps the dialog open for correction, whereas a refusal by the editor closes it
// after the warning. Callers ask Saved() afterwards instead of using the result of exec().
void TfrmSetTarget::Save() {
  if (!CheckTarget()) return;
  if (editor_.Save(txtName->text().toStdString(), edtNote->Text().toStdString())) {
    accept();
    return;
  }
  ShowMessage(this, TMessageKind::Warning, QString::fromUtf8("编辑投票对象失败。"));
  reject();
}

void TfrmSetTarget::InsertMedia(TMediaKind kind) {
  // Media files are attached by TargetID, so the target must be stored first; the message asks the
  // user to save the poll and then edit the target again.
  if (!editor_.Stored()) {
    ShowMessage(this, TMessageKind::Warning,
                QString::fromUtf8("请在投票保存后再重新编辑多媒体文件。"));
    return;
  }
  main_.InsertMediaFile(edtNote, TAttachmentHost::Target, kind, editor_.Record().TargetID);
}

}  // namespace quorin
