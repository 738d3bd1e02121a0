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

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

// A network thread as its streams see it: it runs tasks there and writes
// what is sent to its streams in the order it was sent, FanOutSlice
// streams at a time, queueing the rest behind whatever else the thread has
// to do meanwhile (so the requests of a loop with thousands of viewers do
// not wait for all their writes, and no stream gets a later event first).
// Made by the network thread; shared with its streams and with the tasks
// still queued.
class THttpStreamLoop : public std::enable_shared_from_this<THttpStreamLoop> {
 public:
  using TTask = std::function<void()>;
  using TBytes = std::shared_ptr<const std::string>;
  using TWrite = std::function<void(TBytes)>;  // on the loop's thread
  static constexpr size_t FanOutSlice = 64;

  explicit THttpStreamLoop(std::function<void(TTask)> post) : post_(std::move(post)) {}
  THttpStreamLoop(const THttpStreamLoop&) = delete;
  THttpStreamLoop& operator=(const THttpStreamLoop&) = delete;

  void Post(TTask task) { post_(std::move(task)); }
  // Writes `bytes` with each of `writes`, after what was given before.
  void FanOut(std::vector<TWrite> writes, TBytes bytes);

 private:
  struct TFanOut {
    std::vector<TWrite> writes;
    TBytes bytes;
    size_t next = 0;  // the loop's thread only
  };
  void WriteSlice();

  std::function<void(TTask)> post_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<TFanOut>> queue_;  // the first is being written
};

class THttpStream {
 public:
  static constexpr size_t MaxPending = 64 * 1024;
  using TBytes = THttpStreamLoop::TBytes;

  // `ended` (optional) runs once when the stream ends, on whichever thread
  // ends it; it must not call back into the stream.
  explicit THttpStream(std::function<void()> ended = {});
  THttpStream(const THttpStream&) = delete;
  THttpStream& operator=(const THttpStream&) = delete;

  // Queues bytes for the client; false once the stream has ended (the
  // caller lets it go). Bytes sent before the connection took the stream
  // wait for it (within MaxPending).
  bool Send(std::string bytes);
  // The same bytes to many streams: one shared copy, and one fan-out for
  // each network thread they are on, not a task a stream (an event to
  // thousands of viewers).
  static void SendAll(const std::vector<std::shared_ptr<THttpStream>>& streams,
                      const std::string& bytes);
  // Ends the stream from the site's side: its connection closes.
  void End();
  bool Ended() const;

  // For the connection (its loop's thread). `loop` is its network thread,
  // `write` writes bytes (on that thread), `close` ends the connection
  // (from any). What was sent before; none when the stream has ended
  // already.
  std::optional<std::string> Attach(std::shared_ptr<THttpStreamLoop> loop,
                                    THttpStreamLoop::TWrite write, std::function<void()> close);
  // The connection ended.
  void Detach();

 private:
  // Marks it ended; the callback to run (outside the lock), if not yet.
  std::function<void()> EndLocked();

  mutable std::mutex mutex_;
  bool ended_ = false;
  std::string early_;  // sent before Attach
  std::shared_ptr<THttpStreamLoop> loop_;
  THttpStreamLoop::TWrite write_;
  std::function<void()> close_;
  std::function<void()> ended_callback_;
};

}  // namespace quorin
