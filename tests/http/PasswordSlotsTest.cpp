// The password work's slots: an address's share, who gets a slot that comes
// free, and a newcomer taking the place of a crowd's waiter. Order, not the
// clock, tells the outcomes apart: the waits are long enough never to end
// while a test runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "http/PasswordSlots.h"

namespace quorin {
namespace {

using namespace std::chrono_literals;

// A Take on its own thread; Done() once it has an answer.
class TTaker {
 public:
  TTaker(TPasswordSlots& slots, std::string address)
      : result_(std::async(std::launch::async, [&slots, address = std::move(address), this] {
          TPasswordSlots::TSlot slot = slots.Take(address);
          const bool held = slot.Held();
          release_.get_future().wait();
          return held;
        })) {}
  ~TTaker() { Release(); }
  // Lets the slot go (if any) and says whether there was one.
  bool Release() {
    if (!released_) {
      released_ = true;
      release_.set_value();
      held_ = result_.get();
    }
    return held_;
  }

 private:
  std::promise<void> release_;
  bool released_ = false, held_ = false;
  std::future<bool> result_;
};

// Waits until `slots` runs `n` pieces (the takers have been served).
void UntilRunning(TPasswordSlots& slots, int n) {
  while (slots.Running() != n) std::this_thread::sleep_for(1ms);
}

TEST(PasswordSlotsTest, AnAddressBeyondItsShareIsRefusedAtOnce) {
  TPasswordSlots slots(4, 2, 4, 60s);
  TPasswordSlots::TSlot a = slots.Take("10.0.0.1");
  TPasswordSlots::TSlot b = slots.Take("10.0.0.1");
  ASSERT_TRUE(a.Held() && b.Held());
  EXPECT_FALSE(slots.Take("10.0.0.1").Held());  // no wait: refused
  EXPECT_TRUE(slots.Take("10.0.0.2").Held());
  EXPECT_EQ(slots.Running(), 2);
}

TEST(PasswordSlotsTest, AFreedSlotGoesToTheAddressRunningTheFewest) {
  TPasswordSlots slots(2, 3, 4, 60s);
  TTaker crowd1(slots, "10.0.0.1"), crowd2(slots, "10.0.0.1");
  UntilRunning(slots, 2);
  // Both slots are the crowd's; its third client waits, then a visitor.
  TTaker crowd3(slots, "10.0.0.1");
  std::this_thread::sleep_for(50ms);
  TTaker visitor(slots, "10.0.0.3");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(crowd1.Release());
  // The visitor, though later, has the slot: its Release returns while the
  // crowd's third client still waits (it would block for a minute else).
  EXPECT_TRUE(visitor.Release());
  EXPECT_TRUE(crowd2.Release());
  EXPECT_TRUE(crowd3.Release());
}

TEST(PasswordSlotsTest, ANewcomerTakesTheWaitingPlaceOfTheBusiestAddress) {
  TPasswordSlots slots(1, 2, 1, 60s);
  TTaker running(slots, "10.0.0.1");
  UntilRunning(slots, 1);
  TTaker waiting(slots, "10.0.0.1");  // the crowd's second place: the waiting room is full
  std::this_thread::sleep_for(50ms);
  TTaker visitor(slots, "10.0.0.9");
  EXPECT_FALSE(waiting.Release());  // gave way
  EXPECT_TRUE(running.Release());
  UntilRunning(slots, 1);
  EXPECT_TRUE(visitor.Release());
  // An address holding no more than the newcomer's would keeps its place.
  TTaker first(slots, "10.0.0.1");
  UntilRunning(slots, 1);
  TTaker second(slots, "10.0.0.2");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(slots.Take("10.0.0.3").Held());
  EXPECT_TRUE(first.Release());
  EXPECT_TRUE(second.Release());
}

TEST(PasswordSlotsTest, AWaitEndsRefusedWhenNoSlotComes) {
  TPasswordSlots slots(1, 2, 4, 100ms);
  TPasswordSlots::TSlot held = slots.Take("10.0.0.1");
  ASSERT_TRUE(held.Held());
  EXPECT_FALSE(slots.Take("10.0.0.2").Held());
  EXPECT_EQ(slots.Running(), 1);
}

}  // namespace
}  // namespace quorin
