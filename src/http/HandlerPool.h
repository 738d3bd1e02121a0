// The host's handler threads (part of THttpServerBase): whole requests wait
// in a queue of at most a given length and are handled by a fixed number of
// threads, so a slow page never holds a network thread.
//
// Threads: Start and Stop are for the host's controlling thread; Queue for
// any thread (the network threads).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin {

class THandlerPool {
 public:
  using TJob = std::function<void()>;

  explicit THandlerPool(size_t maxWaiting) : maxWaiting_(maxWaiting) {}
  ~THandlerPool() { Stop(); }
  THandlerPool(const THandlerPool&) = delete;
  THandlerPool& operator=(const THandlerPool&) = delete;

  // Starts `threads` handlers (none may be running).
  void Start(int threads);
  // Queues a job; false when the queue is full or the pool is not running.
  bool Queue(TJob job);
  // Drops the jobs still waiting, lets the running ones finish and joins the
  // handlers. Nothing happens when none run.
  void Stop();

 private:
  void Handle();

  const size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<TJob> jobs_;
  bool running_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quorin
