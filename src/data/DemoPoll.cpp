/*
 * Fills a vote database with generated content by plain inserts. The demo path runs AddDemoPoll
 * twice inside one RunTransaction and lets the database number the rows. The benchmark path takes
 * the lock and handles its transaction itself, and computes the poll and target numbers, so its
 * votes can name targets without reading anything back.
 */
#include "DemoPoll.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "KeyWord.h"

namespace quorin {

namespace {

// One poll with its targets (name, note, photo each), in the caller's
// transaction.
void AddDemoPoll(TDBQuorin& db, const char* title, const char* content, const char* introImage,
                 int active, int allowVotes,
                 std::initializer_list<std::array<const char*, 3>> targets) {
  // The bindings follow the placeholder numbers, not the parameter order: allowVotes is ?5 and
  // active is ?6.
  db.Execute(
      "insert into Poll (KeyWord,PollTypeID,Title,Content,IntroImage,CanRepost,AllowVotes,"
      "CanViewStats,Active,CreateDate) values (?1,0,?2,?3,?4,0,?5,1,?6,"
      "julianday(date(\"now\",\"localtime\")))",
      {KeyWordOf(title), std::string(title), std::string(content), std::string(introImage),
       int64_t{allowVotes}, int64_t{active}});
  // Read before the loop, because each target insert replaces the last row number.
  const int64_t poll = db.LastInsertRowID();
  for (const auto& [name, note, photo] : targets) {
    db.Execute("insert into Target (KeyWord,Name,Photo,Note) values (?1,?2,?3,?4)",
               {KeyWordOf(name), std::string(name), std::string(photo), std::string(note)});
    // The argument is evaluated before this insert runs, so it is still the number of the target
    // just added.
    db.Execute("insert into JoinTarget (PollID,TargetID) values (?1,?2)",
               {poll, db.LastInsertRowID()});
  }
}

}  // namespace

bool CreateDemoPoll(TDBQuorin& db) noexcept {
  return db.RunTransaction([&db] {
    AddDemoPoll(db, "2026年度优秀员工评选",
                "请从下列候选人中选出本年度的优秀员工，每张选票最多可选两位。",
                "Attachment/Demo/poll.png", 1, 2,
                {{"张伟", "", "Attachment/Demo/1.png"},
                 {"王芳", "", "Attachment/Demo/2.png"},
                 {"李娜", "", "Attachment/Demo/3.png"},
                 {"刘洋", "", "Attachment/Demo/4.png"}});
    // A draft, not yet online: what a poll looks like while it is prepared.
    AddDemoPoll(db, "2027年新春联欢会节目评选",
                "请选出您最喜爱的一个节目。<br>投票于联欢会当晚开放。", "", 0, 1,
                {{"相声《我们的团队》", "<b>市场部</b>：张伟、王芳", ""},
                 {"合唱《明天会更好》", "全体新员工", ""},
                 {"魔术《消失的咖啡杯》", "<i>技术部</i>：刘洋", ""}});
  });
}

bool CreateBenchmarkPolls(TDBQuorin& db, int polls, int targets, long votes, long votes2) noexcept {
  TDBLockGuard lock(db);
  try {
    db.BeginTransaction("IMMEDIATE");
    for (int p = 1; p <= polls; ++p) {
      db.Execute(
          "insert into Poll (PollID,Title,Content,AllowVotes,Active,CreateDate) values "
          "(?1,?2,?3,3,1,julianday('now','localtime') - ?4)",
          {int64_t{p}, "测试投票 " + std::to_string(p),
           std::string("这是一个用于性能测试的投票，候选对象都带有照片和说明。"), double(p)});
      for (int t = 1; t <= targets; ++t) {
        // Poll 2's third target gets 2003. With several polls, `targets` must stay at 1000 or
        // less: a 1001st target of poll 1 would be 2001, the first number of poll 2.
        const int64_t id = int64_t{p} * 1000 + t;
        db.Execute("insert into Target (TargetID,Name,Photo,Note) values (?1,?2,?3,'')",
                   {id, "候选人" + std::to_string(t), std::string("IntroImage.jpg")});
        db.Execute("insert into JoinTarget (PollID,TargetID) values (?1,?2)", {int64_t{p}, id});
      }
    }
    // `targets > 0` keeps the modulo from dividing by zero. With 4 targets, votes 0 to 3 of poll 1
    // go to targets 1001, 1004, 1003 and 1002.
    for (int p = 1; p <= std::min(polls, 2); ++p)
      for (long v = 0; v < (p == 1 ? votes : votes2) && targets > 0; ++v)
        db.Execute(
            "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
            "(?1,?2,0,'127.0.0.1',julianday('now','localtime') - ?3)",
            {int64_t{p}, int64_t{p} * 1000 + 1 + (v * 7) % targets, double(v) / 86400.0});
    db.Commit();
    return true;
  } catch (const std::exception& e) {
    db.RollbackLogged(e);
    return false;
  }
}

}  // namespace quorin
