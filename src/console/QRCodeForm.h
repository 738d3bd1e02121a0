// TfrmQRCode: the QR code of a poll's address, for posters and phones. The
// host is editable (it starts as the address the site listens on, else this
// machine's first network address); the code follows every edit and can be
// saved as a PNG picture. Console thread only.
//
// Object names: frmQRCode, txtHost, lblAddress, imgCode, btnSaveCode.
#pragma once

#include <QDialog>
#include <QImage>

class QLabel;
class QLineEdit;

namespace quorin {

class TfrmQRCode : public QDialog {
  Q_OBJECT
 public:
  // Pixels per module, and the blank border in modules.
  static constexpr int Scale = 8;
  static constexpr int QuietZone = 4;

  TfrmQRCode(const QString& host, int port, int pollId, QWidget* parent);

  QString Address() const;
  const QImage& Code() const { return code_; }
  // Asks for a file and saves the picture there.
  void SaveCode();

  // The picture of a text's QR code (black on white); null when the text
  // does not fit.
  static QImage CodeImage(const QString& text);

 private:
  void Redraw();

  int port_, pollId_;
  QLineEdit* txtHost = nullptr;
  QLabel* lblAddress = nullptr;
  QLabel* imgCode = nullptr;
  QImage code_;
};

}  // namespace quorin
