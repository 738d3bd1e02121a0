// TfrmSelect: the voter list: who voted for one target in one poll, newest
// vote first, with the voting time, the voter's details, the address the
// vote came from and "已作废" on a vote an administrator voided (counted
// nowhere); the caption gives the poll, the target, its votes of the
// poll's and its share. The search box narrows the rows by user name, real
// name, unit or personal note. A record browser in read-only mode. Console
// thread only.
#pragma once

#include "DBAdminForm.h"
#include "data/DBQuorin.h"

namespace quorin {

class TfrmSelect : public TfrmDBAdmin {
  Q_OBJECT
 public:
  TfrmSelect(TDBQuorin& db, QWidget* parent);

  // The poll and the target whose voters are listed; set before PrepareList.
  void SetPollTargetIDs(int64_t pollId, int64_t targetId);
  // Builds the caption and the columns and opens the list (kind "User").
  void PrepareList(const QString& kind);
  void RunSearch() override;

  // The caption's share: votes / total as a percentage with at most two
  // decimals ("33.33%", "50%"); "" when the poll has no votes.
  static QString Share(int64_t votes, int64_t total);

 protected:
  QString FieldText(const std::string& field, const TSQLiteTable& rows, int column) const override;

 private:
  void Open(const std::string& search);

  TDBQuorin& db_;
  int64_t pollId_ = 0, targetId_ = 0;
  bool searching_ = false;
};

}  // namespace quorin
