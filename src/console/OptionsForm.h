// TfrmOptions ("参数设置"): the site's options that the administrator may
// change while it runs: the guest-vote guard's interval (minutes; 0: no
// limit) and whether it also counts the visitor's address, the site's name
// and its public address. OK writes them to Config.ini and puts them in
// force at once (the name from the service's next start). Console thread
// only.
//
// Object names: frmOptions, spnGuestInterval, chkGuestByAddress,
// txtBallotWork, txtSiteName, txtPublicUrl, btnOK.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace quorin {

class TProgram;

class TfrmOptions : public QDialog {
  Q_OBJECT
 public:
  TfrmOptions(TProgram& program, QWidget* parent);
  // Saves and closes; a file that cannot be written is reported and the
  // dialog stays open.
  void Save();

 private:
  TProgram& program_;
  QSpinBox* spnGuestInterval = nullptr;
  QCheckBox* chkGuestByAddress = nullptr;
  QLineEdit* txtBallotWork = nullptr;
  QLineEdit* txtSiteName = nullptr;
  QLineEdit* txtPublicUrl = nullptr;
};

}  // namespace quorin
