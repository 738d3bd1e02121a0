// The console's edits of polls, targets and their attachments in the vote
// database: every statement the poll and target editors run, with the
// administrator's texts bound as parameters.
//
// Two kinds, as in the access layer:
//  - operations that raise ESqliteException: the steps of a save, which the
//    caller runs inside a transaction under the database's lock (or, for
//    InsertAttachment, on their own);
//  - operations marked noexcept: one write in its own transaction under the
//    lock (ExecSQL) or a read; a failure is logged and reported as false /
//    empty.
// One editing thread at a time: the console's, or the browser
// administration's handlers under its lock (the site only reads these rows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DBQuorin.h"

namespace quorin {

// The poll's own columns as the editor saves them.
struct TPollFields {
  int64_t PollTypeID = 0;
  std::string Title;
  std::string Content;
  int64_t CanRepost = 1;
  int64_t AllowVotes = 1;
  int64_t CanViewStats = 1;
  int64_t Active = 1;
  std::string KeyWord;
  double EndDate = 0;  // closing time as a Julian day number; 0: none
};

// A stored target found by the target search.
struct TStoredTarget {
  int64_t TargetID = 0;
  std::string Name;
  std::string KeyWord;
  std::string Photo;
  int64_t HomePollID = 0;  // the lowest poll it is linked to; 0 when none
  int64_t PollCount = 0;   // how many polls it is linked to
};

// Attachment row kinds (the AttachmentTypeID column).
enum class TAttachmentHost : int64_t { Poll = 0, Target = 1 };

// ---- steps of a save (raise) ----

// Inserts a poll dated today (local date at 00:00, by the database); its
// number. IntroImage starts empty.
int64_t InsertPoll(TDBQuorin& db, const TPollFields& poll);
// Updates the poll's columns and its date (today) from `poll`.
void UpdatePoll(TDBQuorin& db, int64_t pollId, const TPollFields& poll);
// Inserts a target; its number.
int64_t InsertTarget(TDBQuorin& db, const std::string& name, const std::string& photo,
                     const std::string& note, const std::string& keyWord);
// Links a target to a poll (one JoinTarget row).
void LinkTarget(TDBQuorin& db, int64_t pollId, int64_t targetId);
void SetPollIntroImageStep(TDBQuorin& db, int64_t pollId, const std::string& path);
void SetTargetPhotoStep(TDBQuorin& db, int64_t targetId, const std::string& path);

// The number the next row of Poll (host Poll) or Target (host Target) will
// get: its table's AUTOINCREMENT sequence + 1 (1 when no row was ever
// inserted, or since the tables were cleared).
int64_t PredictedHostNumber(TDBQuorin& db, TAttachmentHost host);
// The number the next Attachment row is expected to get (1 when no row was
// ever inserted).
int64_t PredictedAttachmentNumber(TDBQuorin& db);
// One Attachment row, in its own statement outside any transaction.
void InsertAttachment(TDBQuorin& db, TAttachmentHost host, int64_t hostId,
                      const std::string& filePath, const std::string& originalName);

// ---- single writes and reads (noexcept: failures logged) ----

bool SetPollIntroImage(TDBQuorin& db, int64_t pollId, const std::string& path) noexcept;
bool SetTargetPhoto(TDBQuorin& db, int64_t targetId, const std::string& path) noexcept;
// Updates Name, Note, Photo and KeyWord of a stored target. True also when
// no row has that number.
bool UpdateTarget(TDBQuorin& db, int64_t targetId, const std::string& name, const std::string& note,
                  const std::string& photo, const std::string& keyWord) noexcept;
// Name, Note and Photo of a stored target (TargetID 0 when missing).
TPollTarget ReadTarget(TDBQuorin& db, int64_t targetId) noexcept;
// The lowest poll the target is linked to (its photo is filed there); 0
// when none.
int64_t TargetHomePoll(TDBQuorin& db, int64_t targetId) noexcept;
// How many polls other than `pollId` the target is linked to.
// Puts the poll's targets in `order` (each of its targets once, nothing
// else), the order ReadPoll's stArranged and ReadPollTargets give. False
// (nothing changed, logged) when the order is not such a list or the write
// failed.
bool ArrangeTargets(TDBQuorin& db, int64_t pollId, const std::vector<int64_t>& order) noexcept;

int64_t TargetLinksElsewhere(TDBQuorin& db, int64_t targetId, int64_t pollId) noexcept;
// Removes the target from one poll: its link and its votes in that poll, in
// one transaction.
bool UnlinkTarget(TDBQuorin& db, int64_t pollId, int64_t targetId) noexcept;
// Deletes the target row (its links and votes go with it) and its
// attachment rows, in one transaction.
bool DeleteTargetRow(TDBQuorin& db, int64_t targetId) noexcept;
// Stored targets whose name or keyword contains `text` (as typed: quotes,
// '%' and '_' match themselves), not linked to `exceptPollId`, by number, at
// most `limit`. An empty text lists all.
std::vector<TStoredTarget> SearchTargets(TDBQuorin& db, const std::string& text,
                                         int64_t exceptPollId, int64_t limit) noexcept;

}  // namespace quorin
