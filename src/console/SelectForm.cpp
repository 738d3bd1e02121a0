/*
 * Lists the votes one target received in one poll, on top of the record browser it derives from.
 * SetPollTargetIDs must come first, because PrepareList uses both ids for the caption's counts and
 * the rows. PrepareList and RunSearch both go through Open, which installs a fetch function for
 * the search text and reloads; FieldText then turns stored values into display text.
 */
#include "SelectForm.h"

#include <QLineEdit>

#include "core/DateTime.h"
#include "data/PollList.h"
#include "program/editing/ResultExport.h"

namespace quorin {

TfrmSelect::TfrmSelect(TDBQuorin& db, QWidget* parent) : TfrmDBAdmin(parent), db_(db) {
  setObjectName("frmSelect");
  resize(1008, 602);
}

void TfrmSelect::SetPollTargetIDs(int64_t pollId, int64_t targetId) {
  pollId_ = pollId;
  targetId_ = targetId;
}

QString TfrmSelect::Share(int64_t votes, int64_t total) {
  return QString::fromStdString(SharePercent(votes, total));
}

void TfrmSelect::PrepareList(const QString& /*kind: "User", the only list*/) {
  const int64_t votes = TargetVoteCount(db_, pollId_, targetId_);
  const int64_t total = PollVoteCount(db_, pollId_);
  // With 3 of 9 votes the caption ends in 3/9 (33.33%).
  setWindowTitle(QString::fromStdString(PollTitle(db_, pollId_)) + " - " + QString::fromUtf8("【") +
                 QString::fromStdString(ReadTarget(db_, targetId_).Name) +
                 QString::fromUtf8("】票数：") + QString::number(votes) + "/" +
                 QString::number(total) + " (" + Share(votes, total) + ")");
  // FieldText tests the names CreateDate, Birthday and Voided, so renaming one here means changing
  // it there too.
  SetColumns(
      QString::fromUtf8("CreateDate\t20\t投票时间\tT|Username\t8\t用户名\tT|Name\t8\t姓名\tT|"
                        "Sex\t4\t性别\tT|Unit\t20\t单位\tT|Address\t20\t地址\tT|"
                        "Phone\t16\t电话\tT|QQ\t16\t即时通讯号\tT|EMail\t16\t电子邮箱\tT|"
                        "Birthday\t12\t出生日期\tT|IP\t16\t登录IP\tT|Note\t30\t个人说明\tT|"
                        "Voided\t8\t作废\tT")
          .split('|'));
  Open({});
}

void TfrmSelect::RunSearch() {
  if (searching_) return;  // the box changed while the rows reopen
  searching_ = true;
  Open(txtSearch->text().trimmed().toStdString());
  searching_ = false;
}

void TfrmSelect::Open(const std::string& search) {
  // The search text is captured by value because the function outlives this call; the ids are read
  // through this at each fetch.
  SetFetch([this, search](int64_t offset, int64_t count) {
    return ReadTargetVotes(db_, pollId_, targetId_, search, offset, count);
  });
  OpenData(true);
}

QString TfrmSelect::FieldText(const std::string& field, const TSQLiteTable& rows,
                              int column) const {
  if (field == "Voided")
    return rows.FieldAsInteger(column) != 0 ? QString::fromUtf8("已作废") : QString();
  const bool date = field == "Birthday", dateTime = field == "CreateDate";
  // Null dates and all other fields keep the base class's text; only stored dates go through the
  // Julian day conversion.
  if ((!date && !dateTime) || rows.FieldIsNull(column))
    return TfrmDBAdmin::FieldText(field, rows, column);
  const TDateTime t = JulianToDateTime(rows.FieldAsDouble(column));
  return QString::fromStdString(date ? FormatShortDate(t) : FormatDateTime(t));
}

}  // namespace quorin
