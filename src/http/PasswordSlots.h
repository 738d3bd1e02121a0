// Shares the password work (hashing and checking passwords, deliberately
// slow) between client addresses, so that a crowd of clients behind a few
// addresses cannot keep everybody else from logging in.
//
// At most `slots` pieces of work run at once. An address holds at most
// `perAddress` places, running or waiting: a client whose address holds its
// share is refused at once. Otherwise a client waits for a slot up to
// `maxWait`; a slot that comes free goes to the waiting client whose address
// runs the fewest pieces (the longest waiting among equals). At most
// `maxWaiting` clients wait; when that many do, a newcomer whose address
// holds fewer places than another's takes the place of that address's
// newest waiter, which is refused.
//
// Waiting blocks the calling (handler) thread: `slots` + `maxWaiting` is the
// most handler threads password work can take.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorin {

class TPasswordSlots {
 public:
  TPasswordSlots(int slots, int perAddress, int maxWaiting, std::chrono::milliseconds maxWait);

  // A slot for its lifetime, or none (Held() false) when refused.
  class TSlot {
   public:
    TSlot() = default;
    TSlot(TSlot&& other) noexcept;
    TSlot& operator=(TSlot&&) = delete;
    ~TSlot();
    bool Held() const { return owner_ != nullptr; }

   private:
    friend class TPasswordSlots;
    TSlot(TPasswordSlots* owner, std::string address)
        : owner_(owner), address_(std::move(address)) {}
    TPasswordSlots* owner_ = nullptr;
    std::string address_;
  };

  TSlot Take(const std::string& address);
  // Another longest wait (slow test builds).
  void SetMaxWait(std::chrono::milliseconds wait) { maxWaitMs_ = wait.count(); }
  // Pieces running now (tests).
  int Running();

 private:
  struct TWaiter {
    std::string address;
    bool granted = false, refused = false;
  };
  void Release(const std::string& address);
  void Dispatch();                               // under mutex_
  int Places(const std::string& address) const;  // under mutex_

  const int slots_, perAddress_, maxWaiting_;
  std::atomic<int64_t> maxWaitMs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  std::unordered_map<std::string, int> runningOf_, waitingOf_;
  std::list<TWaiter*> waiters_;  // oldest first
};

}  // namespace quorin
