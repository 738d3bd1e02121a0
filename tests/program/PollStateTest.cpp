// The one rule both front ends follow when a poll goes on or off line.
#include <gtest/gtest.h>

#include "QuietUi.h"
#include "TestSupport.h"
#include "data/DBQuorin.h"
#include "data/KeyWord.h"
#include "data/PollEdits.h"
#include "program/Program.h"
#include "program/editing/PollState.h"

namespace quorin {
namespace {

// Each row puts a new poll into one shared database, names a home poll, calls SetPollOnline, then
// checks the return value, the stored Active column and the program's home poll. The rows don't
// depend on one another, since the home poll is set afresh each time.
TEST(PollStateTest, OnLineNeedsTargetsAndOffLineLeavesOnlyItsOwnHome) {
  test::TTempDir home;
  test::TQuietUi ui;
  TStartUpOptions options;
  options.Home = home.Path();
  options.Port = 1;  // the service is not started
  TProgram program;
  ASSERT_TRUE(program.StartUp(options, ui));
  TDBQuorin& db = *program.Votes();
  const struct {
    const char* what;
    bool active, targets, online;
    bool isHome;  // the poll is the home poll before (else another poll is)
    TPollSwitch result;
    int64_t activeAfter;
    bool homeKept;
  } cases[] = {
      {"on line with targets", false, true, true, false, TPollSwitch::Done, 1, true},
      {"on line without targets", false, false, true, false, TPollSwitch::NoTargets, 0, true},
      {"off line, the home poll", true, true, false, true, TPollSwitch::Done, 0, false},
      {"off line, another is home", true, true, false, false, TPollSwitch::Done, 0, true},
  };
  for (const auto& c : cases) {
    TPollFields fields;
    fields.Title = c.what;
    fields.KeyWord = KeyWordOf(fields.Title);
    fields.Active = c.active ? 1 : 0;
    int64_t poll = 0;
    db.RunTransaction([&] {
      poll = InsertPoll(db, fields);
      // A row without targets leaves the poll with no linked target, which is what makes going on
      // line answer NoTargets and keeps Active at 0.
      if (c.targets) LinkTarget(db, poll, InsertTarget(db, "t", "", "", "t"));
    });
    // 999 stands for some other poll's ID, so the poll under test is not the home poll.
    const int32_t home = c.isHome ? static_cast<int32_t>(poll) : 999;
    program.SetHomePoll(home);
    EXPECT_EQ(SetPollOnline(program, poll, c.online), c.result) << c.what;
    EXPECT_EQ(db.GetInt64("select Active from Poll where PollID=?1", {poll}), c.activeAfter)
        << c.what;
    // 0 means no home poll. In the third row the poll that goes off line is the home poll, so the
    // ID drops to 0; in the fourth, 999 has to survive.
    EXPECT_EQ(program.HomePollID(), c.homeKept ? home : 0) << c.what;
  }
  program.ShutDown(false);
}

}  // namespace
}  // namespace quorin
