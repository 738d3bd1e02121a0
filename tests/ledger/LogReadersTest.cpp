// The ledger's own handles on the vote file: a read through one sees only
// committed rows and goes on while a batch of ballots holds the database's
// lock; at most MaxReaders are open however many read at once; a reset
// closes them; and without one the database's own handle serves.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "VoteFixture.h"
#include "data/BallotLog.h"
#include "ledger/LogReaders.h"

namespace quorin {
namespace {

class LogReadersTest : public test::VoteFixture {
 protected:
  void SetUp() override {
    if (votes->IsPostgres()) GTEST_SKIP() << "a server's reads see commits only already";
    votes->SetJournalMode(true);
    AddPoll({.id = 7, .title = "七"});
    Entry();
  }
  void Entry() {
    ASSERT_TRUE(votes->RunTransaction([&] { AppendLogEntry(*votes, 7, "{}"); }));
  }
  TLogReaders::TOpen Opener() {
    return [this] {
      ++opened;
      return votes->OpenReader();
    };
  }
  static int64_t SizeOf(TDBQuorin& db) { return LogSize(db, 7); }
  std::atomic<int> opened{0};
};

TEST_F(LogReadersTest, AReadSeesOnlyCommittedRowsAndDoesNotWaitForAnOpenBatch) {
  TLogReaders readers(*votes, Opener());
  std::promise<void> open, read;
  std::atomic<bool> released{false};
  std::thread batch([&] {
    TDBLockGuard lock(*votes);
    votes->BeginKeyedTransaction();
    AppendLogEntry(*votes, 7, "{\"open\":1}");
    open.set_value();
    // Held until the read is done; a read that waits for the lock would
    // finish only after this gives up.
    read.get_future().wait_for(std::chrono::seconds(60));
    votes->Rollback();
    released = true;
  });
  open.get_future().wait();
  int64_t size = -1;
  EXPECT_TRUE(readers.Read([&](TDBQuorin& db) { return (size = SizeOf(db)) >= 0; }));
  EXPECT_FALSE(released);
  read.set_value();
  batch.join();
  EXPECT_EQ(size, 1);  // not the open batch's entry
  Entry();
  EXPECT_TRUE(readers.Read([&](TDBQuorin& db) { return (size = SizeOf(db)) >= 0; }));
  EXPECT_EQ(size, 2);
  EXPECT_EQ(opened, 1);  // the one handle again
}

TEST_F(LogReadersTest, ReadersAtOnceShareAtMostTheirNumberOfHandles) {
  TLogReaders readers(*votes, Opener());
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < 20; ++n)
        EXPECT_TRUE(readers.Read([&](TDBQuorin& db) {
          const int now = ++inside;
          for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
          }
          const bool ok = SizeOf(db) == 1;
          --inside;
          return ok;
        }));
    });
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most, static_cast<int>(TLogReaders::MaxReaders));
  EXPECT_LE(opened, static_cast<int>(TLogReaders::MaxReaders));
  EXPECT_EQ(readers.Open(), static_cast<size_t>(opened.load()));
}

TEST_F(LogReadersTest, AResetClosesTheHandlesEvenOneLentAtTheTime) {
  TLogReaders readers(*votes, Opener());
  EXPECT_TRUE(readers.Read([&](TDBQuorin& db) {
    // Lent while the file is replaced: closed as it comes back.
    readers.Reset();
    return SizeOf(db) == 1;
  }));
  EXPECT_EQ(readers.Open(), 0U);
  EXPECT_TRUE(readers.Read([&](TDBQuorin& db) { return SizeOf(db) == 1; }));
  EXPECT_EQ(opened, 2);
  readers.Reset();
  EXPECT_EQ(readers.Open(), 0U);
}

// A file about to be compacted, cleared or replaced: the pause returns once
// a handle lent at the time is back and closed, and nothing reads meanwhile.
TEST_F(LogReadersTest, APauseWaitsForTheLentHandleAndClosesThemAll) {
  TLogReaders readers(*votes, Opener());
  std::promise<void> lent, paused;
  std::atomic<bool> givenBack{false};
  std::thread reader([&] {
    EXPECT_TRUE(readers.Read([&](TDBQuorin& db) {
      lent.set_value();
      // Long enough for a pause that did not wait to return first.
      paused.get_future().wait_for(std::chrono::milliseconds(300));
      givenBack = true;
      return SizeOf(db) == 1;
    }));
  });
  lent.get_future().wait();
  readers.Pause();
  EXPECT_TRUE(givenBack);
  paused.set_value();
  reader.join();
  EXPECT_EQ(readers.Open(), 0U);
  // Meanwhile nothing reads: the file's own connection is closed and opened
  // again by the work on it.
  TDBQuorin* used = nullptr;
  EXPECT_FALSE(readers.Read([&](TDBQuorin& db) { return (used = &db) != nullptr; }));
  EXPECT_EQ(used, nullptr);
  readers.Resume();
  EXPECT_TRUE(readers.Read([&](TDBQuorin& db) { return (used = &db) != nullptr; }));
  EXPECT_NE(used, votes.get());
  EXPECT_EQ(opened, 2);
}

TEST_F(LogReadersTest, WithoutAHandleOfItsOwnTheDatabasesOwnServes) {
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    TLogReaders::TOpen open;
    if (failing) open = []() -> std::unique_ptr<TDBQuorin> { throw std::runtime_error("no"); };
    TLogReaders readers(*votes, open);
    TDBQuorin* used = nullptr;
    EXPECT_TRUE(readers.Read([&](TDBQuorin& db) {
      used = &db;
      return SizeOf(db) == 1;
    }));
    EXPECT_EQ(used, votes.get());
    EXPECT_EQ(readers.Open(), 0U);
  }
}

}  // namespace
}  // namespace quorin
