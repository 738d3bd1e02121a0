// TfrmQRCode: the QR code of a poll's address, for posters and phones. With
// the site's public address (Config.ini's PublicUrl) the address is built
// from it, as the administration's share panel builds it; without, the
// host is editable (it starts as the address the site listens on, else this
// machine's first network address) and a note says to set PublicUrl. The
// code follows every edit and can be saved as a PNG picture named after the
// poll. Console thread only.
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

  TfrmQRCode(const QString& host, int port, int pollId, QWidget* parent,
             const QString& publicUrl = {}, const QString& fileName = {});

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
  QString publicUrl_, fileName_;
  QLineEdit* txtHost = nullptr;
  QLabel* lblAddress = nullptr;
  QLabel* imgCode = nullptr;
  QImage code_;
};

}  // namespace quorin
