// Makes a program folder for the benchmarks: both databases (keyed with
// QUORIN_DB_PASSPHRASE, as the server opens them), `--polls` online polls of
// `--targets` targets each, and `--votes` anonymous votes spread over the
// targets of poll 1.
//   bench_fixture --home DIR [--polls 30] [--targets 20] [--votes 1000]
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/Passphrase.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"

using namespace quorin;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path home;
  int polls = 30, targets = 20;
  long votes = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--home") home = argv[i + 1];
    if (a == "--polls") polls = std::atoi(argv[i + 1]);
    if (a == "--targets") targets = std::atoi(argv[i + 1]);
    if (a == "--votes") votes = std::atol(argv[i + 1]);
  }
  if (home.empty()) {
    std::cerr << "usage: bench_fixture --home DIR [--polls N] [--targets N] [--votes N]\n";
    return 2;
  }
  fs::remove_all(home / "Database");
  fs::create_directories(home / "Database");
  const std::string key = LoadPassphrase(std::nullopt);
  TDBMisc((home / "Database" / "Misc.db").string(), 1000, "", key).CreateSchema();
  TDBQuorin db((home / "Database" / "Quorin.db").string(), 1000, TDBQuorin::LockName, key);
  db.CreateSchema();
  db.Lock();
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
  for (long v = 0; v < votes; ++v)
    db.Execute(
        "insert into JoinUser (PollID,TargetID,UserID,IP,CreateDate) values "
        "(1,?1,0,'127.0.0.1',julianday('now','localtime') - ?2)",
        {int64_t{1000 + 1 + (v * 7) % targets}, double(v) / 86400.0});
  db.Commit();
  db.Unlock();
  std::cout << "fixture: " << polls << " polls, " << targets << " targets each, " << votes
            << " votes in " << home.string() << "\n";
  return 0;
}
