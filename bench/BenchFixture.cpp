// Makes a program folder for the benchmarks: both databases (keyed with
// QUORIN_DB_PASSPHRASE, as the server opens them), `--polls` online polls of
// `--targets` targets each, and `--votes` anonymous votes spread over the
// targets of poll 1 (`--votes2` over poll 2's); `--log-entries` ballot-log
// entries of poll 1 without their vote rows (for the proofs' benchmark).
// With --database-url the vote database is made on that PostgreSQL server
// instead (its tables replaced) and Config.ini names it.
//   bench_fixture --home DIR [--polls 30] [--targets 20] [--votes 1000] [--votes2 0]
//                 [--log-entries 0] [--database-url URL]
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/Passphrase.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"
#include "data/DemoPoll.h"

using namespace quorin;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path home;
  int polls = 30, targets = 20;
  long votes = 1000, votes2 = 0, logEntries = 0;
  std::string url;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--home") home = argv[i + 1];
    if (a == "--polls") polls = std::atoi(argv[i + 1]);
    if (a == "--targets") targets = std::atoi(argv[i + 1]);
    if (a == "--votes") votes = std::atol(argv[i + 1]);
    if (a == "--votes2") votes2 = std::atol(argv[i + 1]);
    if (a == "--database-url") url = argv[i + 1];
    if (a == "--log-entries") logEntries = std::atol(argv[i + 1]);
  }
  if (home.empty()) {
    std::cerr
        << "usage: bench_fixture --home DIR [--polls N] [--targets N] [--votes N] [--votes2 N] "
           "[--log-entries N]\n";
    return 2;
  }
  fs::remove_all(home / "Database");
  fs::create_directories(home / "Database");
  const std::string key = LoadPassphrase(std::nullopt);
  TDBMisc((home / "Database" / "Misc.db").string(), 1000, "", key).CreateSchema();
  if (!url.empty()) {
    std::ofstream config(home / "Config.ini", std::ios::app);
    config << "[Global]\r\nDatabaseUrl=" << url << "\r\n";
  }
  TDBQuorin db(url.empty() ? (home / "Database" / "Quorin.db").string() : url, 1000,
               TDBQuorin::LockName, key);
  db.CreateSchema();
  db.EnsureIndexes();  // as a server's first start leaves the file
  if (!CreateBenchmarkPolls(db, polls, targets, votes, votes2)) {
    std::cerr << "bench_fixture: the polls could not be written\n";
    return 1;
  }
  // A ballot log of that many entries for poll 1, as ballots write them (the
  // proofs' benchmark: its vote rows are not made).
  if (logEntries > 0 && !db.RunTransaction([&] {
        db.Execute(
            "insert into QuorinLog (PollID,Seq,Entry) with recursive n(i) as (select 1 union all "
            "select i+1 from n where i<?1) select 1,i,'{\"kind\":\"ballot\",\"poll\":1,\"time\":"
            "\"2026-12-18T09:30:00Z\",\"targets\":['||(1001+i%20)||'],\"voter\":\"'||"
            "lower(hex(randomblob(16)))||'\",\"replaced\":0,\"nonce\":\"'||lower(hex(randomblob(4))"
            ")"
            "||'\"}' from n",
            {int64_t{logEntries}});
      })) {
    std::cerr << "bench_fixture: the log could not be written\n";
    return 1;
  }
  std::cout << "fixture: " << polls << " polls, " << targets << " targets each, " << votes
            << " votes in " << home.string() << "\n";
  return 0;
}
