#include "DemoPoll.h"

#include "KeyWord.h"

namespace quorin {

bool CreateDemoPoll(TDBQuorin& db) noexcept {
  static const char* const kTitle = "2026年度优秀员工评选";
  static const char* const kNames[] = {"张伟", "王芳", "李娜", "刘洋"};
  TDBLockGuard lock(db);
  try {
    db.BeginTransaction("IMMEDIATE");
    db.Execute(
        "insert into Poll (KeyWord,PollTypeID,Title,Content,IntroImage,CanRepost,AllowVotes,"
        "CanViewStats,Active,CreateDate) values (?1,0,?2,?3,?4,0,2,1,1,"
        "julianday(date(\"now\",\"localtime\")))",
        {KeyWordOf(kTitle), std::string(kTitle),
         std::string("请从下列候选人中选出本年度的优秀员工，每张选票最多可选两位。"),
         std::string("Attachment/Demo/poll.png")});
    const int64_t poll = db.LastInsertRowID();
    for (int i = 0; i < 4; ++i) {
      db.Execute("insert into Target (KeyWord,Name,Photo,Note) values (?1,?2,?3,'')",
                 {KeyWordOf(kNames[i]), std::string(kNames[i]),
                  "Attachment/Demo/" + std::to_string(i + 1) + ".png"});
      db.Execute("insert into JoinTarget (PollID,TargetID) values (?1,?2)",
                 {poll, db.LastInsertRowID()});
    }
    db.Commit();
    return true;
  } catch (const std::exception& e) {
    db.RollbackLogged(e);
    return false;
  }
}

bool CreateBenchmarkPolls(TDBQuorin& db, int polls, int targets, long votes) noexcept {
  TDBLockGuard lock(db);
  try {
    db.BeginTransaction("IMMEDIATE");
    for (int p = 1; p <= polls; ++p) {
      db.Execute(
          "insert into Poll (PollID,Title,Content,AllowVotes,Active,CreateDate) values "
          "(?1,?2,?3,3,1,julianday('now','localtime') - ?1)",
          {int64_t{p}, "测试投票 " + std::to_string(p),
           std::string("这是一个用于性能测试的投票，候选对象都带有照片和说明。")});
      for (int t = 1; t <= targets; ++t) {
        const int64_t id = int64_t{p} * 1000 + t;
        db.Execute("insert into Target (TargetID,Name,Photo,Note) values (?1,?2,?3,'')",
                   {id, "候选人" + std::to_string(t), std::string("IntroImage.jpg")});
        db.Execute("insert into JoinTarget (PollID,TargetID) values (?1,?2)", {int64_t{p}, id});
      }
    }
    for (long v = 0; v < votes && targets > 0; ++v)
      db.Execute(
          "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
          "(1,?1,0,'127.0.0.1',julianday('now','localtime') - ?2)",
          {int64_t{1000 + 1 + (v * 7) % targets}, double(v) / 86400.0});
    db.Commit();
    return true;
  } catch (const std::exception& e) {
    db.RollbackLogged(e);
    return false;
  }
}

}  // namespace quorin
