#include <gtest/gtest.h>

#include <future>

#include "WebFixture.h"
#include "core/Json.h"
#include "data/BallotLog.h"
#include "data/VoidedVotes.h"
#include "site/VoteWriter.h"

namespace quorin {
namespace {

// The three polls differ in their rule: 7 refuses a second ballot from an account, 8 lets it
// replace the first, and 9 is inactive. Targets 5 and 9 belong to all three, and user 3 is the one
// account; tests post as user 0 for a guest.
class PostVoteTest : public test::WebFixture {
 protected:
  void SetUp() override {
    AddPoll({.id = 7, .title = "t", .canRepost = 0, .allowVotes = 3});
    AddPoll({.id = 8, .title = "again", .canRepost = 1, .allowVotes = 3});
    AddPoll({.id = 9, .title = "offline", .active = 0});
    AddTarget(5, "张三");
    AddTarget(9, "李四");
    for (int p : {7, 8, 9})
      for (int t : {5, 9}) Link(p, t);
    AddUser(3, "li", "李");
  }
  std::string Post(int user, TRequestParams p) { return service->PostVote(user, p); }
  // The poll's rows as "target/user/ip" in insertion order.
  std::string Rows(int poll) {
    // JoinUserID order makes the order of the choices within a ballot visible, so tests can
    // compare "9 then 5" with "5 then 9".
    auto t =
        votes->Query("select TargetID,UserID,IP from JoinUser where PollID=?1 order by JoinUserID",
                     {int64_t{poll}});
    std::string s;
    // Every row ends in a space, including the last, so expected texts need it too; a poll without
    // rows gives an empty string.
    for (; !t.Eof(); t.Next())
      s += t.FieldAsString(0) + "/" + t.FieldAsString(1) + "/" + t.FieldAsString(2) + " ";
    return s;
  }
};

TEST_F(PostVoteTest, AnonymousBallotsAddTheirRowsEachTime) {
  // A choice is a repeated "PollID-7" entry, and the order of the entries is the order of names in
  // the reply and of rows in the table.
  const TRequestParams ballot{
      {"seed", "0.5"}, {"PollID", "7"}, {"IP", "10.9.8.7"}, {"PollID-7", "5"}, {"PollID-7", "9"}};
  EXPECT_EQ(Post(0, ballot), "您的投票：张三李四");
  EXPECT_EQ(Rows(7), "5/0/10.9.8.7 9/0/10.9.8.7 ");
  EXPECT_EQ(Post(0, ballot), "您的投票：张三李四");
  // Two ballots of two choices make four rows: poll 7's ban on a second ballot does not bind
  // guests, who all share user 0.
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=7"), 4);
  // CreateDate is a Julian day in local time; 0.001 of a day is 86.4 seconds, which leaves room
  // for a slow run but not for a time zone's shift.
  EXPECT_NEAR(votes->QueryInt64("select count(*) from JoinUser where abs(CreateDate - "
                                "julianday(datetime('now','localtime'))) < 0.001"),
              4, 0);
}

// Each ballot that counts is the next entry of its poll's log, each of its
// rows linked to that entry; a void and a restore are entries too, naming
// the ballots' entries and targets of the rows they moved.
TEST_F(PostVoteTest, EveryCountedBallotAndEveryVoidIsAnEntryOfThePollsLog) {
  votes->EnsureIndexes();
  const TRequestParams guest{{"PollID", "8"}, {"IP", "10.9.8.7"}, {"PollID-8", "5"}};
  const TRequestParams mine{{"PollID", "8"}, {"PollID-8", "9"}, {"PollID-8", "5"}};
  EXPECT_EQ(Post(0, guest), "您的投票：张三");
  EXPECT_EQ(Post(0, guest), "您的投票：张三");
  EXPECT_EQ(Post(3, mine), "您的投票：李四张三");
  EXPECT_EQ(Post(3, mine), "您的投票：李四张三");                // again: it replaces the first
  EXPECT_EQ(Post(0, {{"PollID", "9"}, {"PollID-9", "5"}}), "");  // off line: no entry
  std::vector<std::string> entries;
  ASSERT_TRUE(ReadLogEntries(*votes, 8, 1, 100, entries));
  ASSERT_EQ(entries.size(), 4U);
  std::vector<TJsonObject> parsed(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string error;
    ASSERT_TRUE(ParseJsonObject(entries[i], parsed[i], error)) << entries[i] << error;
    EXPECT_EQ(parsed[i]["kind"].Text, "ballot");
    EXPECT_EQ(parsed[i]["poll"].Number, 8);
    EXPECT_EQ(parsed[i]["voter"].Text.size(), 32U);
  }
  EXPECT_EQ(parsed[0]["targets"].Numbers, std::vector<double>{5});
  EXPECT_EQ(parsed[2]["targets"].Numbers, (std::vector<double>{9, 5}));
  EXPECT_NE(parsed[0]["voter"].Text, parsed[1]["voter"].Text);  // guests cannot be linked
  EXPECT_EQ(parsed[2]["voter"].Text, parsed[3]["voter"].Text);  // an account's ballots can
  EXPECT_EQ(parsed[2]["replaced"].Numbers, std::vector<double>{});
  // The two rows of the account's first ballot, by their entry and target.
  EXPECT_EQ(parsed[3]["replaced"].Numbers, (std::vector<double>{3, 3}));
  EXPECT_EQ(parsed[3]["replacedTargets"].Numbers, (std::vector<double>{9, 5}));
  EXPECT_EQ(LogSize(*votes, 9), 0);
  // The counted rows and their entries: the guests' two, the account's last.
  std::vector<TLoggedVote> rows;
  ASSERT_TRUE(ReadLoggedVotes(*votes, 8, rows));
  std::string linked;
  for (const TLoggedVote& r : rows)
    linked += std::to_string(r.Seq) + ":" + std::to_string(r.TargetID) + " ";
  EXPECT_EQ(linked, "1:5 2:5 4:9 4:5 ");
  // The account's receipt: its counted ballot's entry and nonce.
  EXPECT_EQ(ReadBallotReceipt(*votes, 3, 8), LogReceipt(4, parsed[3]["nonce"].Text));
  EXPECT_EQ(ReadBallotReceipt(*votes, 3, 9), "");
  // Voiding and restoring a guest's row.
  EXPECT_EQ(MoveVotes(*votes, {rows[1].JoinUserID}, {8, false, "boss", "ballots", "bought"}), 1);
  EXPECT_EQ(MoveVotes(*votes, {rows[1].JoinUserID}, {8, true, "boss", "ballots", "wrong"}), 1);
  ASSERT_TRUE(ReadLogEntries(*votes, 8, 5, 100, entries));
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_NE(entries[0].find(R"({"kind":"void","poll":8,)"), std::string::npos) << entries[0];
  EXPECT_NE(entries[0].find(R"("entries":[2],"targets":[5],"reason":"bought"})"), std::string::npos)
      << entries[0];
  EXPECT_NE(entries[1].find(R"({"kind":"restore","poll":8,)"), std::string::npos) << entries[1];
}

TEST_F(PostVoteTest, BallotsKeepWhatIsKnownOfThePolls) {
  // A ballot writes no poll row: the next ballot and the next page find the
  // poll's state without reading the database again.
  ASSERT_TRUE(service->PollState(7).Online());
  EXPECT_EQ(Post(0, {{"PollID", "7"}, {"PollID-7", "5"}}), "您的投票：张三");
  // This must be asked before anything calls PollState again, which could read the state anew and
  // hide that the ballot had dropped it.
  EXPECT_TRUE(service->KnownPollState(7).has_value());
  // A poll taken off line meanwhile takes no ballot, and what was known goes.
  ASSERT_TRUE(votes->ExecSQL("update Poll set Active=0 where PollID=7"));
  EXPECT_FALSE(service->KnownPollState(7).has_value());
  EXPECT_EQ(Post(0, {{"PollID", "7"}, {"PollID-7", "5"}}), "");
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=7"), 1);
}

TEST_F(PostVoteTest, BallotsShowTheNewCountsAtOnce) {
  // The counts are seen at zero first, so the later reads must reflect the ballots rather than
  // anything kept from this one.
  EXPECT_NE(service->BuildLoadPollReply(7, 0, stByNumber).find("[<b>0</b>]"), std::string::npos);
  for (int i = 0; i < 3; ++i) Post(0, {{"PollID", "7"}, {"PollID-7", "5"}});
  Vote(8, 5, 3);
  // User 3's vote moves from target 5 to target 9, so the poll's total stays 1 instead of rising
  // to 2.
  EXPECT_EQ(Post(3, {{"PollID", "8"}, {"PollID-8", "9"}}), "您的投票：李四");
  TPoll p7, p8;
  votes->ReadPoll(7, stByNumber, p7);
  votes->ReadPoll(8, stByNumber, p8);
  EXPECT_EQ(p7.VoteCount, 3);
  // Target 9 comes first and target 5 second in this sort order, whichever has more votes: here
  // the second leads 3 to 0.
  EXPECT_EQ(p7.Targets[1].VoteCount, 3);  // target 5
  EXPECT_EQ(p8.VoteCount, 1);
  EXPECT_EQ(p8.Targets[0].VoteCount, 1);  // target 9
  EXPECT_EQ(p8.Targets[1].VoteCount, 0);
}

TEST_F(PostVoteTest, ConcurrentBallotsAreRecordedAloneOrUndoneAlone) {
  std::vector<std::future<std::string>> replies;
  // The async launch policy gives each ballot a thread of its own; i is captured by value because
  // the loop variable changes while the threads run.
  for (int i = 0; i < 40; ++i)
    replies.push_back(std::async(std::launch::async, [&, i] {
      return Post(0, {{"PollID", "7"}, {"PollID-7", i == 17 ? "bad" : (i % 2 ? "5" : "9")}});
    }));
  int recorded = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string r = replies[size_t(i)].get();
    if (i == 17)
      EXPECT_EQ(r, "");
    else
      EXPECT_EQ(r, i % 2 ? "您的投票：张三" : "您的投票：李四") << i;
    recorded += !r.empty();
  }
  EXPECT_EQ(recorded, 39);
  EXPECT_EQ(Count("select count(*) from JoinUser where PollID=7"), 39);
  EXPECT_EQ(Count("select count(*) from JoinUser where TargetID=5"), 19);  // odd i but 17
  // Exactly one message is expected, so a ballot that failed on a lock, or was undone along with
  // number 17, would show up here too.
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"'bad' is not a valid integer value"});
  TPoll p;
  votes->ReadPoll(7, stByNumber, p);
  EXPECT_EQ(p.VoteCount, 39);
}

TEST_F(PostVoteTest, ChoiceNamesMatchWithoutRegardToCase) {
  // The "PollID-8" entry belongs to another poll and is passed over: it neither counts as a choice
  // nor spoils the ballot.
  EXPECT_EQ(Post(0, {{"PollID", "7"}, {"pollid-7", "9"}, {"POLLID-7", "5"}, {"PollID-8", "5"}}),
            "您的投票：李四张三");
  // Without an IP parameter the address is stored empty.
  EXPECT_EQ(Rows(7), "9/0/ 5/0/ ");
}

TEST_F(PostVoteTest, LoggedInVoterIsReplacedOrRefusedByThePollsRule) {
  Vote(8, 5, 3, "1.1.1.1");
  EXPECT_EQ(Post(3, {{"PollID", "8"}, {"IP", "2.2.2.2"}, {"PollID-8", "9"}}), "您的投票：李四");
  EXPECT_EQ(Rows(8), "9/3/2.2.2.2 ");

  // Two rows stand for one earlier ballot of two choices; the refusal names both, and neither the
  // rows nor their address may change.
  Vote(7, 5, 3, "1.1.1.1");
  Vote(7, 9, 3, "1.1.1.1");
  EXPECT_EQ(Post(3, {{"PollID", "7"}, {"IP", "2.2.2.2"}, {"PollID-7", "9"}}),
            "<font color=green>您已投票：张三 李四</font>");
  EXPECT_EQ(Rows(7), "5/3/1.1.1.1 9/3/1.1.1.1 ");
}

TEST_F(PostVoteTest, NothingIsRecordedForOfflineMissingOrEmptyRequests) {
  EXPECT_EQ(Post(0, {{"PollID", "9"}, {"PollID-9", "5"}}), "");
  EXPECT_EQ(Post(0, {{"PollID", "99"}, {"PollID-99", "5"}}), "");
  EXPECT_EQ(Post(0, {}), "");
  EXPECT_EQ(Post(0, {{"PollID", "7"}}), "");  // a ballot without a choice
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
}

TEST_F(PostVoteTest, OnlyDistinctTargetsOfThePollWithinItsLimitAreRecorded) {
  AddPoll({.id = 6, .title = "one choice"});  // AllowVotes 1
  // Target 4 exists but is linked to poll 6 alone, while target 77 below does not exist at all;
  // polls 7 and 8 must refuse both in the same words.
  AddTarget(4, "王五");
  Link(6, 4);
  Link(6, 5);
  Vote(8, 5, 3);
  const struct {
    int user;
    TRequestParams ballot;
    const char* logged;
  } refused[] = {
      {0,
       {{"PollID", "7"}, {"PollID-7", "4"}},
       "A ballot for poll 7 chooses target 4, which is not a target of the poll"},
      {0,
       {{"PollID", "7"}, {"PollID-7", "77"}},
       "A ballot for poll 7 chooses target 77, which is not a target of the poll"},
      {0,
       {{"PollID", "7"}, {"PollID-7", "5"}, {"PollID-7", "5"}},
       "A ballot for poll 7 chooses target 5 twice"},
      {0,
       {{"PollID", "6"}, {"PollID-6", "4"}, {"PollID-6", "5"}},
       "A ballot for poll 6 holds 2 choices; it allows 1"},
      {0, {{"PollID", "7"}}, "A ballot for poll 7 holds no choice"},
      // A replacing ballot that is refused keeps the voter's earlier vote.
      {3,
       {{"PollID", "8"}, {"PollID-8", "4"}},
       "A ballot for poll 8 chooses target 4, which is not a target of the poll"},
  };
  for (const auto& c : refused) {
    // The messages pile up over the cases, so each case compares with the count before it and must
    // add exactly one line.
    const size_t before = log.Messages().size();
    EXPECT_EQ(Post(c.user, c.ballot), "") << c.logged;
    ASSERT_EQ(log.Messages().size(), before + 1) << c.logged;
    EXPECT_EQ(log.Messages().back(), c.logged);
  }
  // The single row is the vote seeded for user 3, so none of the six refusals stored anything.
  EXPECT_EQ(Count("select count(*) from JoinUser"), 1);
  EXPECT_EQ(Rows(8), "5/3/10.0.0.1 ");
  // Within the limit, each of the poll's own targets once: recorded.
  EXPECT_EQ(Post(0, {{"PollID", "6"}, {"PollID-6", "4"}}), "您的投票：王五");
  EXPECT_EQ(Post(0, {{"PollID", "7"}, {"PollID-7", "9"}, {"PollID-7", "5"}}), "您的投票：李四张三");
}

TEST_F(PostVoteTest, NonNumericTargetRollsBackWithOneLogLine) {
  Vote(8, 5, 3);
  // The first choice is valid and the second is not, so a ballot must be undone as a whole,
  // including any replacing of the earlier vote.
  EXPECT_EQ(Post(3, {{"PollID", "8"}, {"PollID-8", "9"}, {"PollID-8", "x9"}}), "");
  EXPECT_EQ(Rows(8), "5/3/10.0.0.1 ");
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"'x9' is not a valid integer value"});
  // A depth above zero would mean the failed ballot left its transaction open, and later writes on
  // this connection would fall into it.
  EXPECT_EQ(votes->TransactionDepth(), 0);
}

TEST_F(PostVoteTest, AFailedWriteIsNeverReportedAsAVote) {
  Vote(8, 5, 3);
  RefuseInserts("JoinUser", "disk full");
  // The voter is asked to try again (the database's fault, not the ballot's).
  EXPECT_EQ(Post(3, {{"PollID", "8"}, {"PollID-8", "9"}}), TryAgainReply);
  EXPECT_EQ(Post(0, {{"PollID", "7"}, {"PollID-7", "9"}}), TryAgainReply);
  EXPECT_EQ(Rows(8), "5/3/10.0.0.1 ");  // the earlier vote is not lost either
  EXPECT_EQ(Rows(7), "");
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"disk full", "disk full"}));
  EXPECT_EQ(votes->TransactionDepth(), 0);
}

}  // namespace
}  // namespace quorin
