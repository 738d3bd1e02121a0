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

}  // namespace quorin
