// TDBQuorin: the vote database "Database/Quorin.db" (polls, targets, users,
// votes, attachments): its schema and seed rows, and the typed operations
// the web site (and the console) use instead of SQL of their own. Every
// value is bound as a parameter, so each operation runs one fixed statement.
//
// Two kinds of operation, as in the access layer:
//  - reads marked noexcept log a failure and give the empty value stated;
//  - the ballot's steps raise ESqliteException; they run inside the vote
//    writer's transaction under the database's lock.
// Reads take no lock and may run on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "BallotFacts.h"
#include "DataBase.h"
#include "QuorinClass.h"
#include "VoteCounts.h"

namespace quorin {

// What the router needs of one poll.
struct TPollState {
  bool Found = false;       // false also when the read failed
  bool ReadFailed = false;  // the database did not answer (not: no such poll)
  int64_t Active = 0;
  int64_t PollTypeID = 0;
  std::string Title;
  double EndDate = 0;      // closing time (Julian day number); 0: none
  std::string Content;     // the poll's description (the administrator's HTML)
  std::string IntroImage;  // its picture, relative to the web folder; "" for none
  bool Online() const { return Active > 0; }
  // Past its closing time at `nowJulian` (then it takes no ballots).
  bool Closed(double nowJulian) const { return EndDate > 0 && nowJulian >= EndDate; }
  bool NeedsLogin() const { return PollTypeID == 1; }
};

// One vote for a target, with its voter (absent user: UserID 0, names "").
struct TVoterRow {
  int64_t UserID = 0;
  std::string Name;
  std::string UserName;
  std::string IP;
  TDateTime CreateDate = 0;
};

// A visitor's last anonymous ballot on a poll, as the guest-vote guard keeps it.
struct TGuestVoteRow {
  int64_t PollID = 0;
  std::string VoterKey;   // "a:" + the visitor's address
  double CreateDate = 0;  // Julian day number, local time
};

class TDBQuorin : public TDataBase {
 public:
  // The lock name of the vote database; its lock serialises every
  // transaction on it.
  static constexpr const char* LockName = "MutexQuorin";

  using TDataBase::TDataBase;

  // Another handle on the same file, keyed alike and without a lock, whose
  // reads see committed rows only, also while this handle's transaction is
  // open; none on a server, whose reads do so already. Raises what opening
  // raises.
  std::unique_ptr<TDBQuorin> OpenReader() const;

  // The 20 statements that drop and create the tables and triggers, in order.
  static const std::array<const char*, 20> SchemaStatements;
  static const char* const VersionSeed;
  static const char* const GuestSeed;

  // Empties the site's tables as TDataBase does, keeping the
  // administrators and the audit log (AdminAccounts.h): they are not the
  // site's data, and the log is the history of what was done to it.
  bool ClearTables() noexcept override {
    return ClearTablesBut({"DBVersion", "QuorinAdmin", "QuorinAudit"});
  }
  // Writes the schema (one transaction) and the two seed rows (one each).
  // Existing tables are dropped. Failures are logged, not reported. On
  // PostgreSQL the same tables in its types (PgSchema.h).
  void CreateSchema() noexcept;

  // Loads poll `id` into `poll` (an empty record): the poll row, its total,
  // its targets in the order of the sort type with their counts, and the
  // display order (VoteOrder; by votes for stByVotes, else query order).
  // A missing poll leaves PollID 0 and the rest as passed. Failed queries
  // are logged and read as no rows or 0. Never raises.
  void ReadPoll(int32_t id, TSortType sortType, TPoll& poll) noexcept;

  // ---- the site's reads (noexcept: failures logged) ----

  // Online polls (Active=1); 0 on failure.
  int64_t ActivePollCount() noexcept;
  // Online polls newest first (CreateDate, then PollID, descending), from
  // position `offset`, at most `count`: the poll rows only (no targets, no
  // counts). Empty when there are none or the read failed.
  std::vector<TPoll> ReadOnlinePolls(int64_t offset, int64_t count) noexcept;
  // The poll's state; Found false when there is no such poll.
  TPollState ReadPollState(int64_t id) noexcept;
  // Switches a poll online (1) or offline (0). False when the write failed.
  bool SetPollActive(int64_t id, int64_t active) noexcept;
  // Whether the database answers: a read of the site's polls succeeds
  // (the health check a load balancer asks for). Not logged: it is asked
  // every few seconds, and a failure shows in the reply.
  bool Answers() noexcept;
  // The user's Permission column; 0 for a missing user or on failure.
  int64_t UserPermission(int64_t userId) noexcept;
  // The votes for one target of a poll, newest first, at most `limit` of
  // them (negative: all); nothing on failure.
  std::vector<TVoterRow> ReadVoters(int64_t pollId, int64_t targetId, int64_t limit = -1) noexcept;

  // ---- ballots, a batch at a time (raise; inside the vote writer's keyed
  // transaction, BeginKeyedTransaction) ----

  // Locks each ballot's keys (BallotKeys) and reads its facts: on a server,
  // one round trip for the batch. Ballots that share a key must not be in
  // the same batch (the later one would not see the earlier one's rows).
  std::vector<TBallotFacts> ReadBallotFacts(const std::vector<TBallotQuestion>& ballots);
  // The number of entries of each poll's ballot log (BallotLog.h), whose
  // next entries the caller then writes (TBallotWrite::LogSeq). On a server
  // this locks each poll's log until the transaction ends: ballots of other
  // servers for the poll wait from here to the commit, not for the whole
  // transaction, so the writer asks once it knows which ballots count.
  std::vector<int64_t> ReserveLogs(const std::vector<int32_t>& polls);
  // Writes the ballots' rows (and their guest keys' claims): on a server,
  // they go with the transaction's next round trip (the commit, usually).
  void WriteBallots(const std::vector<TBallotWrite>& ballots);
  // The keys a ballot's rules depend on: its voter in the poll, or each of
  // its guest keys in the poll; none for an anonymous ballot without keys.
  static std::vector<int64_t> BallotKeys(const TBallotQuestion& ballot);

  // One JoinUser row dated now (local time).
  void InsertVote(int64_t pollId, int64_t targetId, int64_t userId, const std::string& ip);

  // The statement InsertVote runs (?1 poll, ?2 target, ?3 user, ?4 address);
  // the storage benchmark runs the same one.
  static const char* const InsertVoteStatement;

  // Whether the database has the site's tables (a Poll table). Raises.
  bool HasSchema();

  // Creates the indexes the web pages' queries need when they are missing
  // (votes by poll, target and date; links by poll; online polls by date).
  // Each index costs every vote a page write, so there are no more than
  // these. Readers of the file see the same tables and rows. Also the
  // guest-vote guard's tables (QuorinGuestVote, QuorinKey) and the spent
  // work challenges (QuorinSpentWork), which older
  // readers ignore. Failures are logged.
  void EnsureIndexes() noexcept;

  // The guest-vote guard's saved rows: those newer than `sinceJulian`,
  // oldest first (nothing on failure).
  std::vector<TGuestVoteRow> ReadGuestVotes(double sinceJulian) noexcept;
  // Deletes the rows older than `before`, under the lock (false: failed, logged).
  bool ForgetGuestVotes(double before) noexcept;
  // The guard's secret key (QuorinKey "GuestVote"): the stored one, after
  // storing `fresh` when there was none; "" on failure (logged).
  std::string GuestVoteKey(const std::string& fresh) noexcept;
  // The work challenges' key (QuorinKey "BallotWork"), the same way.
  std::string BallotWorkKey(const std::string& fresh) noexcept;
  // The key of the ballot log's voter commitments (QuorinKey "BallotLog").
  std::string BallotLogKey(const std::string& fresh) noexcept;
  // The public key the ballot log's heads are signed with (the first
  // server's; "" when it cannot be read or stored). `fresh` "": only read.
  std::string BallotLogPublicKey(const std::string& fresh) noexcept;
  // Forgets the spent work challenges (QuorinSpentWork) that expired before
  // `nowSeconds` (Unix): they can no longer pay for a ballot anyway. False
  // (logged) on failure.
  bool ForgetSpentWork(int64_t nowSeconds) noexcept;
  // Marks a work challenge's salt spent until `expires` outside a ballot (a
  // registration): false when it was spent already, or on failure (logged).
  bool SpendWork(const std::string& salt, int64_t expires) noexcept;

  // The cached vote counts ReadPoll uses; the vote submission keeps them.
  TVoteCounts& VoteCounts() { return counts_; }

 private:
  // Saves a guest key's claim (?1 poll, ?2 key, ?3 time), replacing the
  // older one: WriteBallots writes it with the ballot, so the database holds
  // a claim exactly when it holds the ballot.
  const char* GuestVoteStatement() const;
  // PostgreSQL: the engine's own statements in one transaction; false
  // (logged) on failure.
  bool RunNativeLogged(const std::vector<std::string>& statements) noexcept;
  // QuorinKey's `name`: the stored value, after storing `fresh` when there
  // was none; "" on failure (logged).
  std::string SharedKey(const std::string& name, const std::string& fresh) noexcept;

  TVoteCounts counts_;
};

}  // namespace quorin
