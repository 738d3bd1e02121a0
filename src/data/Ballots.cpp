// TDBQuorin, continued: a batch of ballots' facts and rows. The statements
// of a whole batch go to the engine together (RunBatch), so on a server a
// batch costs the same few round trips whatever its size.
#include <map>
#include <set>

#include "DBQuorin.h"

namespace quorin {

namespace {

constexpr const char* kPollRule = "select CanRepost,AllowVotes,Active from Poll where PollID=?1";
// The left join keeps a target that is linked to the poll but has no row in Target, so it still
// counts as in the poll.
constexpr const char* kPollTargets =
    "select a.TargetID,b.Name from JoinTarget as a left join Target as b on "
    "a.TargetID=b.TargetID where a.PollID=?1";
// The voter's counted rows in the poll: target, its name, its ballot's entry.
constexpr const char* kVotedNames =
    "select a.TargetID,b.Name,coalesce(l.Seq,0) from JoinUser as a left join Target as b on "
    "a.TargetID=b.TargetID left join QuorinLogVote as l on l.JoinUserID=a.JoinUserID where "
    "a.PollID=?1 and a.UserID=?2 order by a.JoinUserID";
constexpr const char* kGuestClaim =
    "select CreateDate from QuorinGuestVote where PollID=?1 and VoterKey=?2";
constexpr const char* kWorkSpent = "select count(*) from QuorinSpentWork where Salt=?1";
constexpr const char* kSpendWork = "insert into QuorinSpentWork (Salt,Expires) values (?1,?2)";
// Each vote row's signals (TBallotWrite::Agent, Shown), right after the row.
constexpr const char* kSignVote =
    "insert into QuorinBallotSign (JoinUserID,Agent,Shown) values (last_insert_rowid(),?1,?2)";
// The ballot log (BallotLog.h): on a server, the poll's lock key
// (ReserveLogs) keeps its entries in the order of the commits.
constexpr const char* kLogSize = "select coalesce(max(Seq),0) from QuorinLog where PollID=?1";
constexpr const char* kLogEntry = "insert into QuorinLog (PollID,Seq,Entry) values (?1,?2,?3)";
// Takes the vote row's id from last_insert_rowid(), so it must run straight after that row's
// insert; another insert between them would link the wrong row.
constexpr const char* kLogVote =
    "insert into QuorinLogVote (JoinUserID,PollID,Seq) values (last_insert_rowid(),?1,?2)";
constexpr const char* kDeleteVotes = "delete from JoinUser where PollID=?1 and UserID=?2";

// FNV-1a: the same key on every server that runs this program.
int64_t KeyOf(char kind, int64_t pollId, std::string_view voter) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view bytes) {
    // Without the cast, bytes above 127 would be sign-extended where char is signed, and servers
    // on different platforms could compute different keys.
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  };
  mix(std::string_view(&kind, 1));
  // The zero byte ends the number: without it, poll 1 with voter 23 and poll 12 with voter 3 would
  // give the same key. The kind letter in front separates users, guests, work salts and logs
  // likewise.
  mix(std::to_string(pollId) + '\0');
  mix(voter);
  return static_cast<int64_t>(h);
}

// A poll's rule and targets, read once per batch.
struct TPollFacts {
  bool Online = false;
  int64_t CanRepost = 0, AllowVotes = 0;
  std::map<int32_t, std::string> Targets;  // linked target -> its name
};

}  // namespace

// UserID 0 gets no user key, since all guests would share it; their own keys stand in for it. The
// work salt is keyed with poll 0 because it pays for one ballot in whatever poll, so two ballots
// in different polls with the same salt must arrive at the same key.
std::vector<int64_t> TDBQuorin::BallotKeys(const TBallotQuestion& ballot) {
  std::vector<int64_t> keys;
  if (ballot.UserID != 0) keys.push_back(KeyOf('u', ballot.PollID, std::to_string(ballot.UserID)));
  for (const std::string& key : ballot.GuestKeys) keys.push_back(KeyOf('g', ballot.PollID, key));
  if (!ballot.WorkSalt.empty()) keys.push_back(KeyOf('w', 0, ballot.WorkSalt));
  return keys;
}

// Asks everything in one batch, then deals the answers out by position. The second loop must
// therefore take tables in the same order and under the same conditions as the first queued its
// statements. A user's ballot and then a guest's with one key, in the same poll and without work
// salts, give four tables: rule, targets, voted names, claim.
std::vector<TBallotFacts> TDBQuorin::ReadBallotFacts(const std::vector<TBallotQuestion>& ballots) {
  std::vector<TSqlStatement> statements;
  std::vector<int64_t> keys;
  std::set<int32_t> polls;
  for (const TBallotQuestion& b : ballots) {
    // True at the poll's first ballot only; the second loop makes the same choice with
    // pollFacts.contains.
    if (polls.insert(b.PollID).second) {
      statements.push_back({kPollRule, {int64_t{b.PollID}}});
      statements.push_back({kPollTargets, {int64_t{b.PollID}}});
    }
    if (b.UserID != 0) statements.push_back({kVotedNames, {int64_t{b.PollID}, int64_t{b.UserID}}});
    for (const std::string& key : b.GuestKeys)
      statements.push_back({kGuestClaim, {int64_t{b.PollID}, key}});
    if (!b.WorkSalt.empty()) statements.push_back({kWorkSpent, {b.WorkSalt}});
    for (const int64_t k : BallotKeys(b)) keys.push_back(k);
  }
  std::vector<TSQLiteTable> tables = RunBatch(statements, std::move(keys));
  // The answers, in the order asked.
  size_t next = 0;
  std::map<int32_t, TPollFacts> pollFacts;
  std::vector<TBallotFacts> facts(ballots.size());
  for (size_t i = 0; i < ballots.size(); ++i) {
    const TBallotQuestion& b = ballots[i];
    if (!pollFacts.contains(b.PollID)) {
      TPollFacts& p = pollFacts[b.PollID];
      // A missing poll has no rule row and keeps the defaults, so it reads as not online. Its
      // targets table is taken all the same, or next would be off by one for the rest of the
      // batch.
      if (TSQLiteTable& rule = tables[next++]; !rule.Eof()) {
        p.CanRepost = rule.FieldAsInteger(0);
        p.AllowVotes = rule.FieldAsInteger(1);
        p.Online = rule.FieldAsInteger(2) > 0;
      }
      for (TSQLiteTable& t = tables[next++]; !t.Eof(); t.Next())
        p.Targets.emplace(static_cast<int32_t>(t.FieldAsInteger(0)), t.FieldAsString(1));
    }
    const TPollFacts& p = pollFacts[b.PollID];
    TBallotFacts& f = facts[i];
    f.PollOnline = p.Online;
    f.CanRepost = p.CanRepost;
    f.AllowVotes = p.AllowVotes;
    if (b.UserID != 0) {
      for (TSQLiteTable& t = tables[next++]; !t.Eof(); t.Next()) {
        f.VotedBefore = true;
        f.VotedNames.push_back(t.FieldAsString(1));
        f.VotedRows.push_back({t.FieldAsInteger(2), static_cast<int32_t>(t.FieldAsInteger(0))});
      }
    }
    for (size_t k = 0; k < b.GuestKeys.size(); ++k) {
      TSQLiteTable& t = tables[next++];
      f.GuestVoteTimes.push_back(t.Eof() ? 0 : t.FieldAsDouble(0));
    }
    // count(*) gives a row even when nothing matches, so this needs no Eof test, unlike the claim
    // above.
    if (!b.WorkSalt.empty()) f.WorkSpent = tables[next++].FieldAsInteger(0) > 0;
    for (const int32_t target : b.Targets) {
      // A target that is not linked gets false and an empty name instead of being dropped, so both
      // lists keep the indexes of Targets.
      const auto it = p.Targets.find(target);
      f.InPoll.push_back(it != p.Targets.end());
      f.TargetNames.push_back(it != p.Targets.end() ? it->second : std::string());
    }
  }
  return facts;
}

// Gives each poll's highest Seq, in the order of polls, read in the batch that carries the polls'
// log keys. For a poll at 41 the next entry is 42; WriteBallots stores the LogSeq it is given
// without working it out again.
std::vector<int64_t> TDBQuorin::ReserveLogs(const std::vector<int32_t>& polls) {
  std::vector<TSqlStatement> statements;
  std::vector<int64_t> keys;
  for (const int32_t poll : polls) {
    statements.push_back({kLogSize, {int64_t{poll}}});
    keys.push_back(KeyOf('l', poll, ""));
  }
  std::vector<TSQLiteTable> tables = RunBatch(statements, std::move(keys));
  std::vector<int64_t> sizes;
  for (TSQLiteTable& t : tables) sizes.push_back(t.FieldAsInteger(0));
  return sizes;
}

void TDBQuorin::WriteBallots(const std::vector<TBallotWrite>& ballots) {
  std::vector<TSqlStatement> statements;
  for (const TBallotWrite& b : ballots) {
    // Must come before the inserts: it matches by poll and user, so after them it would delete the
    // new votes too.
    if (b.ReplaceVotes)
      statements.push_back({kDeleteVotes, {int64_t{b.PollID}, int64_t{b.UserID}}});
    // An unknown time is stored as null, so it cannot be mistaken for a number of seconds.
    const TSqlValue shown = b.Shown < 0 ? TSqlValue(nullptr) : TSqlValue(int64_t{b.Shown});
    // One entry for the ballot, one link for each target: three targets with LogSeq 42 write one
    // QuorinLog row and three QuorinLogVote rows of Seq 42.
    if (b.LogSeq != 0) statements.push_back({kLogEntry, {int64_t{b.PollID}, b.LogSeq, b.LogEntry}});
    for (const int32_t target : b.Targets) {
      statements.push_back(
          {InsertVoteStatement, {int64_t{b.PollID}, int64_t{target}, int64_t{b.UserID}, b.IP}});
      if (b.LogSeq != 0) statements.push_back({kLogVote, {int64_t{b.PollID}, b.LogSeq}});
      statements.push_back({kSignVote, {int64_t{b.Agent}, shown}});
    }
    for (const std::string& key : b.GuestKeys)
      statements.push_back({GuestVoteStatement(), {int64_t{b.PollID}, key, b.ClaimedAt}});
    if (!b.WorkSalt.empty()) statements.push_back({kSpendWork, {b.WorkSalt, b.WorkExpires}});
  }
  QueueWrites(statements);  // on a server, sent with the commit
}

bool TDBQuorin::SpendWork(const std::string& salt, int64_t expires) noexcept {
  bool fresh = false;
  const bool ran = RunTransaction([&] {
    fresh = QueryInt64(kWorkSpent, {salt}) == 0;
    if (fresh) Execute(kSpendWork, {salt, expires});
  });
  // fresh alone is not enough: the transaction can still fail after it was set, and then the salt
  // is not marked. A spent salt and a failed write both give false.
  return ran && fresh;
}

bool TDBQuorin::ForgetSpentWork(int64_t nowSeconds) noexcept {
  // Strictly less: a salt that expires at 1000 is still kept when now is 1000 and goes at 1001.
  return ExecSQL("delete from QuorinSpentWork where Expires<?1", {nowSeconds});
}

}  // namespace quorin
