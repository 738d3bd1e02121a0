/*
 * Builds a poll's address, draws it as a QR code and saves that picture as PNG. Each edit of the
 * host runs Redraw, which takes the text from Address, shows it and keeps the image from CodeImage
 * in code_. SaveCode writes that same image, so the file matches the code on display.
 */
#include "QRCodeForm.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "Dialogs.h"
#include "program/editing/QrCode.h"

namespace quorin {

TfrmQRCode::TfrmQRCode(const QString& host, int port, int pollId, QWidget* parent,
                       const QString& publicUrl, const QString& fileName)
    : QDialog(parent), port_(port), pollId_(pollId), publicUrl_(publicUrl), fileName_(fileName) {
  setObjectName("frmQRCode");
  setWindowTitle(QString::fromUtf8("投票二维码"));
  txtHost = new QLineEdit(host);
  txtHost->setObjectName("txtHost");
  lblAddress = new QLabel;
  lblAddress->setObjectName("lblAddress");
  lblAddress->setTextInteractionFlags(Qt::TextSelectableByMouse);
  imgCode = new QLabel;
  imgCode->setObjectName("imgCode");
  imgCode->setAlignment(Qt::AlignCenter);
  auto* save = new QPushButton(QString::fromUtf8("保存图片"));
  save->setObjectName("btnSaveCode");
  // Without this, Return in the host field would press a button, as push buttons in a dialog are
  // auto-default.
  save->setAutoDefault(false);
  auto* close = new QPushButton(QString::fromUtf8("关闭"));
  close->setAutoDefault(false);

  auto* fields = new QFormLayout;
  fields->addRow(QString::fromUtf8("主机"), txtHost);
  fields->addRow(QString::fromUtf8("网址"), lblAddress);
  if (!publicUrl_.isEmpty()) {
    // Address ignores the host when a public address is set, so the field is locked to show that
    // editing has no effect.
    txtHost->setEnabled(false);
    fields->addRow(QString(),
                   new QLabel(QString::fromUtf8("网址由参数中的公开网址（PublicUrl）得出。")));
  } else {
    fields->addRow(QString(),
                   new QLabel(QString::fromUtf8(
                       "请在参数中设置公开网址（PublicUrl），使二维码指向访问者能打开的地址。")));
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(imgCode, 1);
  layout->addLayout(buttons);

  connect(txtHost, &QLineEdit::textChanged, this, [this] { Redraw(); });
  connect(save, &QPushButton::clicked, this, [this] { SaveCode(); });
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // The host was set before textChanged was connected, so the first code has to be drawn here.
  Redraw();
}

QString TfrmQRCode::Address() const {
  if (!publicUrl_.isEmpty())
    return QString::fromStdString(PollAddressAt(publicUrl_.toStdString(), pollId_));
  return QString::fromStdString(
      PollAddress(txtHost->text().trimmed().toStdString(), port_, pollId_));
}

QImage TfrmQRCode::CodeImage(const QString& text) {
  const auto qr = EncodeQr(text.toStdString());
  if (!qr) return {};
  // The quiet zone counts on both sides: a code 21 modules wide gives (21 + 8) * 8 = 232 pixels.
  const int side = (qr->Width + 2 * QuietZone) * Scale;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  // Each dark module becomes a Scale by Scale block, shifted by the quiet zone: module (0, 0)
  // covers pixels 32 to 39 both ways. Light modules keep the white fill.
  for (int y = 0; y < qr->Width; ++y)
    for (int x = 0; x < qr->Width; ++x)
      if (qr->At(x, y))
        for (int dy = 0; dy < Scale; ++dy)
          for (int dx = 0; dx < Scale; ++dx)
            image.setPixel((x + QuietZone) * Scale + dx, (y + QuietZone) * Scale + dy,
                           qRgb(0, 0, 0));
  return image;
}

void TfrmQRCode::Redraw() {
  const QString address = Address();
  lblAddress->setText(address);
  code_ = CodeImage(address);
  // Text that cannot be encoded gives a null image; the empty pixmap then clears the previous
  // code.
  imgCode->setPixmap(code_.isNull() ? QPixmap() : QPixmap::fromImage(code_));
}

void TfrmQRCode::SaveCode() {
  // The suggested name falls back to the poll's number, such as Poll_7.png for poll 7.
  const auto file =
      AskFile(this, true, QString::fromUtf8("保存二维码"), QString::fromUtf8("PNG 图片 (*.png)"),
              (fileName_.isEmpty() ? "Poll_" + QString::number(pollId_) : fileName_) + ".png");
  if (!file) return;
  if (code_.isNull() || !code_.save(*file, "PNG"))
    ShowMessage(this, TMessageKind::Error, QString::fromUtf8("无法保存图片：") + *file);
}

}  // namespace quorin
