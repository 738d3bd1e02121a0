/*
 * Fills a form of site options from the program's configuration and, on OK, checks and stores
 * them. The constructor reads the configuration once, so edits touch only the widgets until Save
 * runs. Save parses the public address and the ballot work before it writes anything, then stores
 * the site name and address, the ballot work and the guest-vote options in that order. The first
 * check or write that fails shows a message and leaves the dialog open with the typed values.
 */
#include "OptionsForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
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
  // The range comes before the value because a spin box clamps setValue to its current range,
  // which starts as 0 to 99.
  spnGuestInterval->setRange(0, TConfig::MaxGuestVoteInterval);
  spnGuestInterval->setSuffix(QString::fromUtf8(" 分钟"));
  // Replaces the number at the range's minimum, so 0 reads as no limit while 5 still shows as 5
  // with the minutes suffix.
  spnGuestInterval->setSpecialValueText(QString::fromUtf8("不限"));
  spnGuestInterval->setValue(program.Config().GuestVoteInterval());
  chkGuestByAddress =
      new QCheckBox(QString::fromUtf8("同一IP地址也只能投一次（同一单位可能共用一个地址）"));
  chkGuestByAddress->setObjectName("chkGuestByAddress");
  chkGuestByAddress->setChecked(program.Config().GuestVoteByAddress());

  txtBallotWork =
      new QLineEdit(QString::fromStdString(TConfig::BallotWorkText(program.Config().BallotWork())));
  txtBallotWork->setObjectName("txtBallotWork");
  txtBallotWork->setPlaceholderText("auto");

  txtSiteName = new QLineEdit(QString::fromStdString(program.Config().SiteName()));
  txtSiteName->setObjectName("txtSiteName");
  txtSiteName->setPlaceholderText(QString::fromUtf8("Varneq投票在线"));
  txtPublicUrl = new QLineEdit(QString::fromStdString(program.Config().PublicUrl()));
  txtPublicUrl->setObjectName("txtPublicUrl");
  txtPublicUrl->setPlaceholderText("https://vote.example.cn");

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("btnOK");
  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("匿名投票间隔"), spnGuestInterval);
  fields->addRow(QString(), chkGuestByAddress);
  fields->addRow(QString::fromUtf8("投票验证计算"), txtBallotWork);
  fields->addRow(QString(), new QLabel(QString::fromUtf8(
                                "auto：流量突增时才要求；off：不要求；数字：每张匿名选票固定的难度"
                                "（6400 约为半秒）。")));
  fields->addRow(QString::fromUtf8("网站名称"), txtSiteName);
  fields->addRow(QString::fromUtf8("公开网址"), txtPublicUrl);
  fields->addRow(
      QString(),
      new QLabel(QString::fromUtf8(
          "访问者打开网站所用的网址，用于分享链接和二维码；网站名称在服务重新启动后生效。")));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QString::fromUtf8("同一浏览器在间隔内对同一投票只能匿名投一次；登录用户的投票不受影响。")));
  layout->addLayout(fields);
  layout->addWidget(buttons);
  // OK leads to Save rather than straight to accept, so a value that is refused or cannot be
  // written keeps the dialog open.
  connect(buttons, &QDialogButtonBox::accepted, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TfrmOptions::Save() {
  const auto url = TConfig::NormalPublicUrl(txtPublicUrl->text().toStdString());
  if (!url) {
    ShowMessage(
        this, TMessageKind::Warning,
        QString::fromUtf8("公开网址须以 http:// 或 https:// 开头，如 https://vote.example.cn"));
    txtPublicUrl->setFocus();
    return;
  }
  const std::string workText = txtBallotWork->text().trimmed().toStdString();
  // A blank field counts as auto, as its placeholder suggests; spaces alone are blank too, since
  // the text is trimmed first.
  const auto work = TConfig::ParseBallotWork(workText.empty() ? "auto" : workText);
  if (!work) {
    ShowMessage(this, TMessageKind::Warning,
                QString::fromUtf8("投票验证计算须为 off、auto 或 1 至 %1 的数。")
                    .arg(TConfig::MaxBallotWork));
    txtBallotWork->setFocus();
    return;
  }
  const std::string name = txtSiteName->text().trimmed().toStdString();
  // Name and address are stored by one call when either differs from the configuration; with both
  // unchanged, && skips the write. The address is compared in its normalised form, not as typed.
  if ((name != program_.Config().SiteName() || *url != program_.Config().PublicUrl()) &&
      !program_.SaveSiteIdentity(name, *url)) {
    ShowMessage(this, TMessageKind::Error,
                QString::fromUtf8("参数保存失败：无法写入 Config.ini。"));
    return;
  }
  // The ballot work is written only when changed, the guest options whenever this point is
  // reached. If the first write fails, || skips the second, while a name or address stored above
  // stays stored.
  if ((*work != program_.Config().BallotWork() && !program_.SaveBallotWork(*work)) ||
      !program_.SaveGuestVoteOptions(spnGuestInterval->value(), chkGuestByAddress->isChecked())) {
    ShowMessage(this, TMessageKind::Error,
                QString::fromUtf8("参数保存失败：无法写入 Config.ini。"));
    return;
  }
  accept();
}

}  // namespace quorin
