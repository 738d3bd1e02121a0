/*
 * Checks where RunAtLowPriority runs its work. By default that is a separate thread at nice 19,
 * while the caller waits for the end; inside a TForegroundScope it is the caller's own thread at
 * unchanged priority. Exceptions reach the caller either way, and a stop flag passed along is seen
 * by the work through LowPriorityCancelled.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/LowPriority.h"

namespace quorin {
namespace {

struct TWhere {
  std::thread::id Thread;
  int Nice = 0;
};

// Reports the thread and nice value the work saw. On Linux the nice value belongs to a thread,
// hence gettid. Filling a local by reference relies on the call returning only after the work has
// ended.
TWhere RunHere() {
  TWhere where;
  RunAtLowPriority([&] {
    where.Thread = std::this_thread::get_id();
    errno = 0;
    where.Nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  });
  return where;
}

TEST(LowPriorityTest, BackgroundWorkRunsOnAThreadOfItsOwnAtNice19) {
  const TWhere where = RunHere();
  EXPECT_NE(where.Thread, std::this_thread::get_id());
  EXPECT_EQ(where.Nice, 19);
  EXPECT_NE(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), 19);
}

TEST(LowPriorityTest, WorkAPersonWaitsForRunsOnTheCallersThreadAtItsPriority) {
  const int mine = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  {
    const TForegroundScope asked;
    {
      const TForegroundScope nested;
      EXPECT_EQ(RunHere().Thread, std::this_thread::get_id());
    }
    // The nested scope has ended here, but the outer one must still hold.
    const TWhere where = RunHere();
    EXPECT_EQ(where.Thread, std::this_thread::get_id());
    EXPECT_EQ(where.Nice, mine);
    // Another thread's work is not in this thread's scope.
    TWhere other;
    std::thread([&] { other = RunHere(); }).join();
    EXPECT_EQ(other.Nice, 19);
  }
  EXPECT_NE(RunHere().Thread, std::this_thread::get_id());
}

TEST(LowPriorityTest, WhatTheWorkThrowsReachesTheCaller) {
  EXPECT_THROW(RunAtLowPriority([] { throw std::runtime_error("disk full"); }), std::runtime_error);
  const TForegroundScope asked;
  EXPECT_THROW(RunAtLowPriority([] { throw std::runtime_error("disk full"); }), std::runtime_error);
}

// The caller's flag reaches the work, which may stop part-way; the caller's
// own thread and work run in the foreground never see it.
TEST(LowPriorityTest, WorkGivesUpWhenItsCallerAsks) {
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread asker([&] {
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
  });
  bool sawIt = false;
  // The asker waits for started, so the flag is raised only while the work is running. If the flag
  // did not reach the work, this loop would never end.
  RunAtLowPriority(
      [&] {
        started = true;
        while (!LowPriorityCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawIt = true;
      },
      &stop);
  asker.join();
  EXPECT_TRUE(sawIt);
  EXPECT_FALSE(LowPriorityCancelled());
  const TForegroundScope asked;
  // stop is still true, yet foreground work is not told to give up.
  RunAtLowPriority([&] { sawIt = LowPriorityCancelled(); }, &stop);
  EXPECT_FALSE(sawIt);
}

}  // namespace
}  // namespace quorin
