// The storage limit for votes: a tight loop of one-row ballots, each its own
// transaction (BEGIN IMMEDIATE, the JoinUser row, COMMIT), on a keyed vote
// database with the server's schema (its indexes included), in a given
// journal mode and synchronous setting.
//   bench_raw_votes FILE (delete|wal) (normal|full) SECONDS
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "data/DBQuorin.h"

using namespace quorin;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_raw_votes FILE (delete|wal) (normal|full) SECONDS\n";
    return 2;
  }
  const std::string file = argv[1], mode = argv[2], sync = argv[3];
  const double seconds = std::atof(argv[4]);
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");
  TDBQuorin db(file, 1000, TDBQuorin::LockName, "bench pass phrase");
  db.CreateSchema();
  db.EnsureIndexes();  // the server's file has them too
  db.SetJournalMode(mode == "wal");
  db.SetDurableCommits(sync == "full");
  const auto start = std::chrono::steady_clock::now();
  long n = 0;
  for (;; ++n) {
    if ((n & 15) == 0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
      break;
    db.BeginTransaction("IMMEDIATE");
    db.InsertVote(1, 1, 0, "127.0.0.1");  // the statement the vote writer runs
    db.Commit();
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << static_cast<long>(n / elapsed) << "\n";
  return 0;
}
