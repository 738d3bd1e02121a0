/*
 * Runs queued jobs on threads that share one deque and one running flag under a mutex: Queue
 * appends, Handle takes from the front, and Stop clears the flag and wakes the threads before
 * joining them.
 */
#include "HandlerPool.h"

namespace quorin {

void THandlerPool::Start(int threads) {
  {
    std::lock_guard guard(mutex_);
    running_ = true;
  }
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Handle(); });
}

bool THandlerPool::Queue(TJob job) {
  {
    std::lock_guard guard(mutex_);
    if (!running_ || jobs_.size() >= maxWaiting_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void THandlerPool::Stop() {
  std::deque<TJob> dropped;
  {
    std::lock_guard guard(mutex_);
    running_ = false;
    // Swapped out so that the jobs' destructors run without the mutex held.
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void THandlerPool::Handle() {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return !running_ || !jobs_.empty(); });
      if (!running_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace quorin
