#include "HttpStream.h"

namespace quorin {

THttpStream::THttpStream(std::function<void()> ended) : ended_callback_(std::move(ended)) {}

bool THttpStream::Send(std::string bytes) {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (write_) {
      write_(std::move(bytes));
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

std::optional<std::string> THttpStream::Attach(std::function<void(std::string)> write,
                                               std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;  // ended before its connection took it
  write_ = std::move(write);
  close_ = std::move(close);
  return std::move(early_);
}

void THttpStream::Detach() {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    write_ = nullptr;
    close_ = nullptr;
    ended = EndLocked();
  }
  if (ended) ended();
}

std::function<void()> THttpStream::EndLocked() {
  if (ended_) return {};
  ended_ = true;
  early_.clear();
  return std::move(ended_callback_);
}

}  // namespace quorin
