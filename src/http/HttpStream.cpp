/*
 * Carries bytes sent from any thread to a connection's network thread. Until Attach the bytes
 * gather in early_; from then on sends join the loop's queue, which one WriteSlice task at a time
 * works off. A stream's fields are guarded by its own mutex and the queue by the loop's. The close
 * and ended callbacks are moved out under the lock and run after it.
 */
#include "HttpStream.h"

#include <algorithm>
#include <exception>
#include <map>

namespace quorin {

THttpStream::THttpStream(std::function<void()> ended) : ended_callback_(std::move(ended)) {}

bool THttpStream::Send(std::string bytes) {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (loop_) {
      // Queued while mutex_ is held, so concurrent sends enter the loop's queue in the order they
      // got the lock.
      loop_->FanOut({write_}, std::make_shared<const std::string>(std::move(bytes)));
      return true;
    }
    if (early_.size() + bytes.size() <= MaxPending) {
      early_ += bytes;
      return true;
    }
    ended = EndLocked();  // behind before it even began
  }
  if (ended) ended();
  return false;
}

void THttpStream::End() {
  std::function<void()> close, ended;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    close = std::move(close_);
    ended = EndLocked();
  }
  if (close) close();
  if (ended) ended();
}

bool THttpStream::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void THttpStreamLoop::FanOut(std::vector<TWrite> writes, TBytes bytes) {
  bool first;
  {
    std::lock_guard lock(mutex_);
    // An entry stays in queue_ until its last write, so an empty queue means no WriteSlice task is
    // pending; posting a second one would let two compete for the front entry.
    first = queue_.empty();
    queue_.push_back(std::make_shared<TFanOut>(TFanOut{std::move(writes), std::move(bytes)}));
  }
  if (first)
    Post([self = shared_from_this()] { self->WriteSlice(); });  // later ones follow from there
}

void THttpStreamLoop::WriteSlice() {
  std::shared_ptr<TFanOut> fan;
  {
    std::lock_guard lock(mutex_);
    fan = queue_.front();
  }
  // 150 writes go out as 64, 64 and 22, a task each, so other work of the thread can run between
  // them.
  const size_t end = std::min(fan->writes.size(), fan->next + FanOutSlice);
  for (; fan->next < end; ++fan->next) {
    try {
      fan->writes[fan->next](fan->bytes);
    } catch (const std::exception&) {
      // That stream's loss (memory): the others, and the next events, go on.
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (fan->next == fan->writes.size()) queue_.pop_front();
    if (queue_.empty()) return;
  }
  Post([self = shared_from_this()] { self->WriteSlice(); });
}

void THttpStream::SendAll(const std::vector<std::shared_ptr<THttpStream>>& streams,
                          const std::string& bytes) {
  std::map<std::shared_ptr<THttpStreamLoop>, std::vector<THttpStreamLoop::TWrite>> loops;
  for (const auto& stream : streams) {
    {
      std::lock_guard lock(stream->mutex_);
      if (stream->ended_) continue;
      if (stream->loop_) {
        loops[stream->loop_].push_back(stream->write_);
        continue;
      }
    }
    // Send locks again and checks anew, as the stream may have been attached or ended since the
    // block above.
    stream->Send(bytes);  // not taken by its connection yet
  }
  const auto shared = std::make_shared<const std::string>(bytes);
  for (auto& [loop, writes] : loops) loop->FanOut(std::move(writes), shared);
}

std::optional<std::string> THttpStream::Attach(std::shared_ptr<THttpStreamLoop> loop,
                                               THttpStreamLoop::TWrite write,
                                               std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;  // ended before its connection took it
  loop_ = std::move(loop);
  write_ = std::move(write);
  close_ = std::move(close);
  return std::move(early_);
}

void THttpStream::Detach() {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
    write_ = nullptr;
    close_ = nullptr;
    ended = EndLocked();
  }
  if (ended) ended();
}

std::function<void()> THttpStream::EndLocked() {
  // Later calls get an empty function, so the ended callback runs once, whichever of End, Detach
  // or an overflowing Send comes first.
  if (ended_) return {};
  ended_ = true;
  early_.clear();
  return std::move(ended_callback_);
}

}  // namespace quorin
