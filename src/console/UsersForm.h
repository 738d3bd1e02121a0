// TfrmUsers: the visitor accounts ("用户管理"): a record browser over the
// accounts (never their passwords) with the commands to disable or enable
// an account, set a new password and delete it with its votes. The search
// box narrows by user name, name, unit or e-mail. Console thread only.
//
// Object names: frmUsers, and the commands btnDisable, btnEnable,
// btnPassword, btnDelete.
#pragma once

#include "DBAdminForm.h"

namespace quorin {

class TProgram;

class TfrmUsers : public TfrmDBAdmin {
  Q_OBJECT
 public:
  TfrmUsers(TProgram& program, QWidget* parent);
  void RunSearch() override;

 protected:
  QString FieldText(const std::string& field, const TSQLiteTable& rows, int column) const override;

 private:
  // The current account's number and user name; 0 when there is none.
  int64_t CurrentUser(QString* userName = nullptr) const;
  void SetDisabled(bool disabled);
  void SetPassword();
  void Delete();

  TProgram& program_;
  bool searching_ = false;
};

}  // namespace quorin
