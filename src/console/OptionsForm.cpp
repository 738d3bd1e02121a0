#include "OptionsForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "program/Program.h"

namespace quorin {

TfrmOptions::TfrmOptions(TProgram& program, QWidget* parent) : QDialog(parent), program_(program) {
  setObjectName("frmOptions");
  setWindowTitle(QString::fromUtf8("参数设置"));
  spnGuestInterval = new QSpinBox;
  spnGuestInterval->setObjectName("spnGuestInterval");
  spnGuestInterval->setRange(0, TConfig::MaxGuestVoteInterval);
  spnGuestInterval->setSuffix(QString::fromUtf8(" 分钟"));
  spnGuestInterval->setSpecialValueText(QString::fromUtf8("不限"));
  spnGuestInterval->setValue(program.Config().GuestVoteInterval());
  chkGuestByAddress =
      new QCheckBox(QString::fromUtf8("同一IP地址也只能投一次（同一单位可能共用一个地址）"));
  chkGuestByAddress->setObjectName("chkGuestByAddress");
  chkGuestByAddress->setChecked(program.Config().GuestVoteByAddress());

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("匿名投票间隔"), spnGuestInterval);
  fields->addRow(QString(), chkGuestByAddress);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QString::fromUtf8("同一浏览器在间隔内对同一投票只能匿名投一次；登录用户的投票不受影响。")));
  layout->addLayout(fields);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TfrmOptions::Save() {
  if (!program_.SaveGuestVoteOptions(spnGuestInterval->value(), chkGuestByAddress->isChecked())) {
    ShowMessage(this, TMessageKind::Error,
                QString::fromUtf8("参数保存失败：无法写入 Config.ini。"));
    return;
  }
  accept();
}

}  // namespace quorin
