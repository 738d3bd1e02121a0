// Records ballots with group commit. Every ballot is still checked and
// written on its own, one at a time under the vote database's lock, inside a
// savepoint of its own (a failing ballot is undone alone). What is shared is
// the commit: one writer thread takes all the ballots waiting, records them in
// one transaction and commits once, so one sync to disk serves them all.
// A ballot's reply is released only after that commit succeeded. A ballot
// the database could not take (a SQL error: the disk, the server, a lost
// connection), and every ballot of a batch whose commit failed, gets
// TryAgainReply; a ballot refused by its own checks the empty reply.
//
// Thread-safe. Record blocks until its ballot is committed (or has failed);
// it must not be called while holding the vote database's lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/DBQuorin.h"

namespace quorin {

// The reply to a ballot that was not recorded because the database did not
// take it: the client script asks the voter to try again (the site sends it
// with status 503, so other clients see a failure too).
inline constexpr const char* TryAgainReply = "805";

// What one ballot wrote, for the reply and for the vote count cache.
struct TBallotResult {
  std::string Reply;
  TVoteDelta Delta;
};

class TVoteWriter {
 public:
  // The ballot's checks and writes: runs on the writer thread, inside the
  // batch transaction, using the database's raising operations. An exception
  // undoes the ballot and is logged; its reply is then TryAgainReply for an
  // ESqliteException, else empty.
  using TBallot = std::function<TBallotResult()>;

  explicit TVoteWriter(TDBQuorin& db);
  ~TVoteWriter();
  TVoteWriter(const TVoteWriter&) = delete;
  TVoteWriter& operator=(const TVoteWriter&) = delete;

  // Records the ballot and returns its reply once it is on disk.
  std::string Record(TBallot ballot);

 private:
  struct TItem {
    TBallot ballot;
    std::promise<std::string> reply;
  };
  void Run();
  void WriteBatch(std::vector<TItem>& batch);

  TDBQuorin& db_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TItem> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorin
