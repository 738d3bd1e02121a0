/*
 * Fills the record browser of TfrmDBAdmin with accounts: it names the columns, supplies the fetch
 * function and turns some stored values into words. The commands take the account from the current
 * row. Disabling, enabling and deleting then run the search again, so the list shows what is
 * stored even after a failure.
 */
#include "UsersForm.h"

#include <QLineEdit>

#include "Dialogs.h"
#include "core/DateTime.h"
#include "data/UserAccounts.h"
#include "program/Program.h"
#include "program/editing/AccountCommands.h"

namespace quorin {

TfrmUsers::TfrmUsers(TProgram& program, QWidget* parent) : TfrmDBAdmin(parent), program_(program) {
  setObjectName("frmUsers");
  setWindowTitle(QString::fromUtf8("用户管理"));
  resize(1008, 602);
  AddCommand("btnDisable", "停用", [this] { SetDisabled(true); });
  AddCommand("btnEnable", "启用", [this] { SetDisabled(false); });
  AddCommand("btnPassword", "设置密码", [this] { SetPassword(); });
  AddCommand("btnDelete", "删除", [this] { Delete(); });
  // Entries are separated by | and their parts by tabs, starting with the field name.
  // CurrentUser() reads columns 0 and 1 by position and FieldText() compares field names, so
  // moving or renaming a column affects both.
  SetColumns(QString::fromUtf8("UserID\t6\t序号\tT|Username\t12\t用户名\tT|Name\t10\t姓名\tT|"
                               "Unit\t20\t单位\tT|EMail\t20\t电子邮箱\tT|Phone\t14\t电话\tT|"
                               "CreateDate\t20\t注册时间\tT|Disabled\t6\t状态\tT|Votes\t6\t票数\tT")
                 .split('|'));
  RunSearch();
}

void TfrmUsers::RunSearch() {
  // A call that arrives while a search is still running returns at once, so the fetch function is
  // not replaced halfway.
  if (searching_) return;
  searching_ = true;
  const std::string search = txtSearch->text().trimmed().toStdString();
  // The function holds its own copy of the search text, so rows fetched later belong to the same
  // search even if the box has been edited since.
  SetFetch([this, search](int64_t offset, int64_t count) {
    return ReadAccounts(*program_.Votes(), search, offset, count);
  });
  OpenData(true);
  searching_ = false;
}

QString TfrmUsers::FieldText(const std::string& field, const TSQLiteTable& rows, int column) const {
  if (field == "Disabled") return QString::fromUtf8(rows.FieldAsInteger(column) ? "停用" : "正常");
  // A missing date is left to the base class, as there is no Julian day to convert.
  if (field == "CreateDate" && !rows.FieldIsNull(column))
    return QString::fromStdString(FormatDateTime(JulianToDateTime(rows.FieldAsDouble(column))));
  return TfrmDBAdmin::FieldText(field, rows, column);
}

int64_t TfrmUsers::CurrentUser(QString* userName) const {
  if (userName) *userName = CurrentText(1);
  // Empty or non-numeric text converts to 0, which the commands reject with their id <= 0 test.
  return CurrentText(0).toLongLong();
}

void TfrmUsers::SetDisabled(bool disabled) {
  const int64_t id = CurrentUser();
  if (id <= 0) return;
  if (!SetUserDisabled(program_, id, disabled))
    ShowMessage(this, TMessageKind::Error, QString::fromUtf8("操作失败。"));
  RunSearch();
}

void TfrmUsers::SetPassword() {
  QString name;
  const int64_t id = CurrentUser(&name);
  if (id <= 0) return;
  const auto password = AskText(this, QString::fromUtf8("设置密码"),
                                QString::fromUtf8("用户“%1”的新密码：").arg(name), {}, true);
  if (!password) return;
  // No new search follows, because the list shows nothing of the password.
  switch (SetUserPassword(program_, id, password->toStdString())) {
    case TPasswordChange::Done:
      ShowMessage(this, TMessageKind::Information, QString::fromUtf8("密码设置成功。"));
      break;
    case TPasswordChange::Illegal:
      ShowMessage(this, TMessageKind::Warning,
                  QString::fromUtf8("密码须为1至64个字母、数字或符号，不含空格。"));
      break;
    case TPasswordChange::Failed:
      ShowMessage(this, TMessageKind::Error, QString::fromUtf8("密码设置失败。"));
      break;
  }
}

void TfrmUsers::Delete() {
  QString name;
  const int64_t id = CurrentUser(&name);
  if (id <= 0) return;
  if (!ShowMessage(this, TMessageKind::Confirmation,
                   QString::fromUtf8("确定删除用户“%1”？其投票将一并删除。").arg(name), true))
    return;
  if (!DeleteUser(program_, id))
    ShowMessage(this, TMessageKind::Error, QString::fromUtf8("删除用户失败。"));
  RunSearch();
}

}  // namespace quorin
