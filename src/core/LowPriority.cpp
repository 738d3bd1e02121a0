#include "LowPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace quorin {

namespace {
thread_local int foreground = 0;                            // live TForegroundScopes of this thread
thread_local const std::atomic<bool>* cancelled = nullptr;  // the worker's caller's flag
}  // namespace

bool LowPriorityCancelled() {
  return cancelled != nullptr && cancelled->load();
}

TForegroundScope::TForegroundScope() {
  ++foreground;
}
TForegroundScope::~TForegroundScope() {
  --foreground;
}

void RunAtLowPriority(const std::function<void()>& work, const std::atomic<bool>* cancel) {
  if (foreground > 0) return work();
  std::exception_ptr failure;
  std::thread worker([&] {
    cancelled = cancel;
    // Linux keeps a nice value per thread; failing to lower it only costs speed.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quorin
