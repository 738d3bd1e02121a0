// The console's reads and writes for its poll list, target gallery, voter
// list and the poll commands (delete, copy): every value bound. Reads are
// noexcept (failures logged, read as no rows / 0 / ""); the steps of a copy
// raise ESqliteException inside the caller's transaction. Console thread
// only (the site may read and vote meanwhile).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PollEdits.h"

namespace quorin {

// Which polls the list shows.
enum class TPollFilter { All, Online, Offline };

// One row of the poll list.
struct TPollRow {
  int64_t PollID = 0;
  int64_t Active = 0;
  int64_t PollTypeID = 0;
  int64_t CanRepost = 0;
  int64_t CanViewStats = 0;
  std::string Title;
  double CreateDate = 0;  // Julian day number
  double EndDate = 0;     // closing time (Julian day number); 0: none
};

// A target of a poll with its votes in that poll.
struct TGalleryTarget {
  int64_t TargetID = 0;
  std::string Name;
  std::string Photo;
  int64_t VoteCount = 0;
};

// An Attachment row.
struct TAttachmentRow {
  int64_t AttachmentID = 0;
  std::string FilePath;
  std::string OriginalName;
};

// The polls matching the filter and the search text (trimmed by the caller;
// empty: no search). The search matches Title or KeyWord containing the
// text, with SQL's "%" and "_" keeping their wildcard meaning, a backslash
// matched as itself (on either engine) and ASCII letters matched without
// regard to case.
int64_t CountPolls(TDBQuorin& db, TPollFilter filter, const std::string& search) noexcept;
// The same polls, newest number first, from position `offset`, at most `count`.
std::vector<TPollRow> ReadPollRows(TDBQuorin& db, TPollFilter filter, const std::string& search,
                                   int64_t offset, int64_t count) noexcept;
// Whether poll `id` exists and is online.
bool PollIsOnline(TDBQuorin& db, int64_t id) noexcept;

// How many voted in the poll: its voters with accounts, and its anonymous
// ballots (one ballot's rows share an address and a second).
int64_t PollVoterCount(TDBQuorin& db, int64_t pollId) noexcept;

// The targets linked to the poll, newest number first (arranged: in the
// order the organiser arranged them, ArrangeTargets), with their votes in
// it (a link to a missing target reads as an empty name and photo).
std::vector<TGalleryTarget> ReadPollTargets(TDBQuorin& db, int64_t pollId,
                                            bool arranged = false) noexcept;
// The poll's IntroImage; "" when missing.
std::string PollIntroImage(TDBQuorin& db, int64_t pollId) noexcept;
// The poll's attachment rows (or a target's), by number.
std::vector<TAttachmentRow> ReadAttachments(TDBQuorin& db, TAttachmentHost host,
                                            int64_t hostId) noexcept;
// Deletes the poll row (its links and votes go with it) and its attachment
// rows, in one transaction.
bool DeletePollRow(TDBQuorin& db, int64_t pollId) noexcept;

// ---- steps of a copy (raise) ----

// Inserts a copy of poll `from`'s columns, offline, dated today, titled
// `title` (with its key), without intro picture; the new number.
int64_t InsertPollCopy(TDBQuorin& db, int64_t from, const std::string& title);
// Links every target of poll `from` to poll `to`.
void CopyPollLinks(TDBQuorin& db, int64_t from, int64_t to);
void SetPollContentStep(TDBQuorin& db, int64_t pollId, const std::string& content);
std::string PollContent(TDBQuorin& db, int64_t pollId);

// ---- the voter list ----

// The votes for target `targetId` in poll `pollId` joined with their users
// (the fourteen columns CreateDate, UserID, Username, Name, Sex, Unit,
// Address, Phone, QQ, EMail, Birthday, IP, Note, Voided: 1 for a vote an
// administrator voided, which no count includes), newest first, then by the
// voter's name in pinyin order; only rows whose Username, Name, Unit or Note
// contains `search` when it is not empty. From `offset`, at most `count`.
// Raises ESqliteException with SQLite's message when the query fails
// (nothing is logged: the record browser shows it).
std::unique_ptr<TSQLiteTable> ReadTargetVotes(TDBQuorin& db, int64_t pollId, int64_t targetId,
                                              const std::string& search, int64_t offset,
                                              int64_t count);
// Votes for the target in the poll, and in the whole poll.
int64_t TargetVoteCount(TDBQuorin& db, int64_t pollId, int64_t targetId) noexcept;
int64_t PollVoteCount(TDBQuorin& db, int64_t pollId) noexcept;
std::string PollTitle(TDBQuorin& db, int64_t pollId) noexcept;
bool PollExists(TDBQuorin& db, int64_t pollId) noexcept;

}  // namespace quorin
