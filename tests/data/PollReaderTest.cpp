/*
 * Checks how a poll is read with its targets and votes, how the targets are put in display order,
 * and how the poll search matches. ReadPoll fills Targets in load order, by target number from the
 * highest, and expresses the chosen sort only through VoteOrder, whose Index values point into
 * Targets. The fixture stores one poll with a deliberate tie in votes, so that the order of equal
 * scores is tested too.
 */
#include <gtest/gtest.h>

#include "VoteFixture.h"
#include "data/PollList.h"

namespace quorin {
namespace {

// The targets' names in display order.
std::string Shown(const TPoll& p) {
  // Index is a position in Targets, not a TargetID. Every name is followed by a space, the last
  // one included.
  std::string s;
  for (const auto& o : p.VoteOrder) s += p.Targets[static_cast<size_t>(o.Index)].Name + " ";
  return s;
}

// Equal scores do not simply keep their order: with 1, 1, 2 the 2 changes places with the first 1,
// which lands behind the second, giving 2, 1, 0 where a stable sort would give 2, 0, 1.
TEST(SortByVotesTest, ExchangeOrderDecidesTies) {
  struct Case {
    std::vector<double> scores;
    std::vector<int32_t> indexes;
  } cases[] = {{{1, 1, 2}, {2, 1, 0}},
               {{3, 5, 5, 1}, {1, 2, 0, 3}},
               {{0, 0, 0}, {0, 1, 2}},
               {{7}, {0}},
               {{}, {}}};
  for (const auto& c : cases) {
    std::vector<TVoteOrder> order;
    for (size_t i = 0; i < c.scores.size(); ++i) order.push_back({int32_t(i), c.scores[i]});
    SortByVotes(order);
    std::vector<int32_t> got;
    for (const auto& o : order) got.push_back(o.Index);
    EXPECT_EQ(got, c.indexes);
  }
}

class PollReaderTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    AddPoll({.id = 7,
             .title = "年度\r\n评选",
             .type = 1,
             .canRepost = 1,
             .allowVotes = 3,
             .content = "a\r\nb"});
    // Loaded by target number, highest first: A(40) B(30) C(20) D(10).
    AddTarget(10, "D");
    AddTarget(20, "C");
    AddTarget(30, "B");
    AddTarget(40, "A");
    for (int t : {10, 20, 30, 40}) Link(7, t);
    // The votes are A 3, B 5, C 5 and D 1, 14 in all.
    for (int i = 0; i < 3; ++i) Vote(7, 40);
    for (int i = 0; i < 5; ++i) Vote(7, 30);
    for (int i = 0; i < 5; ++i) Vote(7, 20);
    Vote(7, 10);
    Vote(8, 10);  // another poll's vote
  }
};

TEST_F(PollReaderTest, LoadsThePollAndOrdersByEachSortType) {
  TPoll p;
  votes->ReadPoll(7, stByVotes, p);
  EXPECT_EQ(p.PollID, 7);
  EXPECT_EQ(p.TitleHtml, "年度<br>评选");
  EXPECT_EQ(p.ContentHtml, "a<br>b");
  EXPECT_EQ(p.PollTypeID, 1);
  EXPECT_EQ(p.CanRepost, 1);
  EXPECT_EQ(p.AllowVotes, 3);
  EXPECT_EQ(p.VoteCount, 14);
  EXPECT_NEAR(p.CreateDate, 42622.3368402778, 1e-6);
  // In load order the scores are 3, 5, 5, 1, the same as the second case of SortByVotesTest, so B
  // comes before C.
  EXPECT_EQ(Shown(p), "B C A D ");
  // Targets itself stays in load order, so position 1 is B whatever the sort.
  EXPECT_EQ(p.Targets[1].VoteCount, 5);

  struct Case {
    TSortType sort;
    const char* shown;
  } cases[] = {
      {stByName, "A B C D "}, {stByNumber, "A B C D "}, {static_cast<TSortType>(7), "A B C D "}};
  for (const auto& c : cases) {
    TPoll q;
    votes->ReadPoll(7, c.sort, q);
    EXPECT_EQ(Shown(q), c.shown) << int(c.sort);
    // Scores are filled only when sorting by votes.
    for (const auto& o : q.VoteOrder) EXPECT_EQ(o.Score, 0);
  }
}

TEST_F(PollReaderTest, NameOrderIsPinyinThenNumberDescending) {
  AddPoll({.id = 9, .title = "t"});
  AddTarget(1, "陈");
  AddTarget(2, "安");
  AddTarget(3, "北");
  AddTarget(4, "安");
  for (int t : {1, 2, 3, 4}) Link(9, t);
  TPoll p;
  votes->ReadPoll(9, stByName, p);
  std::vector<int32_t> ids;
  for (const auto& o : p.VoteOrder) ids.push_back(p.Targets[size_t(o.Index)].TargetID);
  // The two equal names, 4 and 2, come first as "an", the higher number leading; then "bei" and
  // "chen".
  EXPECT_EQ(ids, (std::vector<int32_t>{4, 2, 3, 1}));
  TPoll zero;
  votes->ReadPoll(9, stByVotes, zero);  // no votes: by number, highest first
  EXPECT_EQ(Shown(zero), "安 北 安 陈 ");
}

TEST_F(PollReaderTest, MissingPollEmptyPollAndDanglingLink) {
  TPoll missing;
  // Set beforehand to show that reading a missing poll leaves the caller's object untouched.
  missing.Title = "kept";
  votes->ReadPoll(99, stByVotes, missing);
  EXPECT_EQ(missing.PollID, 0);
  EXPECT_EQ(missing.Title, "kept");
  EXPECT_TRUE(missing.Targets.empty());

  AddPoll({.id = 11, .title = "empty"});
  TPoll empty;
  votes->ReadPoll(11, stByVotes, empty);
  EXPECT_EQ(empty.PollID, 11);
  EXPECT_EQ(empty.Title, "empty");
  EXPECT_TRUE(empty.Targets.empty());
  EXPECT_TRUE(empty.VoteOrder.empty());

  Link(11, 555);  // a target that does not exist
  // The dangling link is read as a target with number 0 and no name, so a vote for target 0 is
  // counted for it.
  Vote(11, 0);
  TPoll dangling;
  votes->ReadPoll(11, stByVotes, dangling);
  ASSERT_EQ(dangling.Targets.size(), 1u);
  EXPECT_EQ(dangling.Targets[0].TargetID, 0);
  EXPECT_EQ(dangling.Targets[0].Name, "");
  EXPECT_EQ(dangling.Targets[0].VoteCount, 1);
  EXPECT_TRUE(log.Messages().empty());
}

// The poll search means the same on either engine: "%" and "_" are
// wildcards, a backslash is itself (PostgreSQL's like would take it as an
// escape), letters match without regard to ASCII case.
TEST_F(PollReaderTest, ThePollSearchMatchesTheSameOnEitherEngine) {
  // The C++ literal holds a single backslash. The search matches anywhere in a title: "a_b" finds
  // all three polls added here, and "_" also finds the one from SetUp, which makes 4.
  AddPoll({.id = 11, .title = "a\\b"});
  AddPoll({.id = 12, .title = "A_B"});
  AddPoll({.id = 13, .title = "axb"});
  const struct {
    const char* search;
    int64_t found;
  } cases[] = {{"\\", 1}, {"a\\b", 1}, {"a_b", 3}, {"A%B", 3}, {"_", 4}, {"\\_", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CountPolls(*votes, TPollFilter::All, c.search), c.found) << c.search;
}

}  // namespace
}  // namespace quorin
