// A reply that stays open after its head, for Server-Sent Events: the site
// writes events into it from any thread as they come, and the connection
// writes them on its network thread. A held stream holds no handler
// thread, is no idle connection (the keep-alive time-out does not end it),
// and counts among the open connections like any other. It ends when its
// client goes away, when the site ends it, when the host stops, and when
// its reader falls behind: more than MaxPending bytes waiting to be
// written, or nothing taken for the host's write idle time. So a slow
// reader holds at most MaxPending bytes.
//
// Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

class THttpStream {
 public:
  static constexpr size_t MaxPending = 64 * 1024;

  // `ended` (optional) runs once when the stream ends, on whichever thread
  // ends it; it must not call back into the stream.
  explicit THttpStream(std::function<void()> ended = {});
  THttpStream(const THttpStream&) = delete;
  THttpStream& operator=(const THttpStream&) = delete;

  // Queues bytes for the client; false once the stream has ended (the
  // caller lets it go). Bytes sent before the connection took the stream
  // wait for it (within MaxPending).
  bool Send(std::string bytes);
  // The same bytes to many streams: one task for each network thread they
  // are on, not one a stream (an event to thousands of viewers).
  static void SendAll(const std::vector<std::shared_ptr<THttpStream>>& streams,
                      const std::string& bytes);
  // Ends the stream from the site's side: its connection closes.
  void End();
  bool Ended() const;

  // For the connection (its loop's thread). `loop` names its network
  // thread, `post` runs a task there, `write` writes bytes (on that thread),
  // `close` ends the connection (from any). What was sent before; none when
  // the stream has ended already.
  using TTask = std::function<void()>;
  std::optional<std::string> Attach(const void* loop, std::function<void(TTask)> post,
                                    std::function<void(std::string)> write,
                                    std::function<void()> close);
  // The connection ended.
  void Detach();

 private:
  // Marks it ended; the callback to run (outside the lock), if not yet.
  std::function<void()> EndLocked();

  mutable std::mutex mutex_;
  bool ended_ = false;
  std::string early_;  // sent before Attach
  const void* loop_ = nullptr;
  std::function<void(TTask)> post_;
  std::function<void(std::string)> write_;  // on the loop's thread
  std::function<void()> close_;
  std::function<void()> ended_callback_;
};

}  // namespace quorin
