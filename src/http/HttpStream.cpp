#include "HttpStream.h"

#include <map>

namespace quorin {

THttpStream::THttpStream(std::function<void()> ended) : ended_callback_(std::move(ended)) {}

bool THttpStream::Send(std::string bytes) {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    if (post_) {
      post_([write = write_, bytes = std::move(bytes)]() mutable { write(std::move(bytes)); });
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

void THttpStream::SendAll(const std::vector<std::shared_ptr<THttpStream>>& streams,
                          const std::string& bytes) {
  struct TLoop {
    std::function<void(TTask)> post;
    std::vector<std::function<void(std::string)>> writes;
  };
  std::map<const void*, TLoop> loops;
  for (const auto& stream : streams) {
    {
      std::lock_guard lock(stream->mutex_);
      if (stream->ended_) continue;
      if (stream->post_) {
        TLoop& loop = loops[stream->loop_];
        if (!loop.post) loop.post = stream->post_;
        loop.writes.push_back(stream->write_);
        continue;
      }
    }
    stream->Send(bytes);  // not taken by its connection yet
  }
  const auto shared = std::make_shared<const std::string>(bytes);
  for (auto& [key, loop] : loops)
    loop.post([writes = std::move(loop.writes), shared] {
      for (const auto& write : writes) write(*shared);
    });
}

std::optional<std::string> THttpStream::Attach(const void* loop, std::function<void(TTask)> post,
                                               std::function<void(std::string)> write,
                                               std::function<void()> close) {
  std::lock_guard lock(mutex_);
  if (ended_) return std::nullopt;  // ended before its connection took it
  loop_ = loop;
  post_ = std::move(post);
  write_ = std::move(write);
  close_ = std::move(close);
  return std::move(early_);
}

void THttpStream::Detach() {
  std::function<void()> ended;
  {
    std::lock_guard lock(mutex_);
    post_ = nullptr;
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
