/*
 * Pushes the live counts of watched polls to their viewers. Watch adds a viewer's stream to the
 * poll's entry in polls_; Round, which the thread made by Start repeats, reads each watched poll,
 * compares the result with the state last sent and sends new text where they differ. mutex_ guards
 * polls_, while reads, sends and the ending of streams happen outside it. An entry lasts until a
 * round finds it without viewers or without a poll, so an unwatched poll costs no reads.
 */
#include "LiveFeed.h"

#include "core/Json.h"
#include "core/RandomId.h"
#include "core/Text.h"

namespace quorin {

TLiveFeed::TLiveFeed(TRead read, size_t maxStreams)
    : read_(std::move(read)),
      maxStreams_(maxStreams),
      run_(AsciiLower(NewRandomId()).substr(0, 8)) {}

TLiveFeed::~TLiveFeed() {
  // The thread goes first: a round still running could send to the streams while they are ended
  // below.
  Stop();
  std::vector<std::shared_ptr<THttpStream>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, poll] : polls_)
      for (TViewer& v : poll.Viewers) all.push_back(std::move(v.Stream));
    polls_.clear();
  }
  for (const auto& stream : all) stream->End();
}

void TLiveFeed::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread([this] {
    for (;;) {
      // The deadline is taken before the round, so the time the round needs counts towards the
      // Tick. After a round longer than a Tick the next one follows at once.
      const auto next = std::chrono::steady_clock::now() + Tick;
      Round();
      std::unique_lock lock(waitMutex_);
      if (wake_.wait_until(lock, next, [this] { return stop_; })) break;
    }
  });
}

void TLiveFeed::Stop() {
  {
    // Set under the mutex the thread waits with; otherwise the notification could fall between its
    // test of the flag and its sleep, and the join would last until the deadline.
    std::lock_guard lock(waitMutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TLiveFeed::EventText(const std::string& id, int32_t poll, const TShown& shown) {
  if (shown.Hidden)
    return "id: " + id + "\ndata: {\"poll\":" + std::to_string(poll) +
           ",\"open\":" + (shown.Open ? "true" : "false") + ",\"hidden\":true}\n\n";
  std::string counts;
  // Counts of 5 for target 3 and 2 for target 8 give "3":5,"8":2; an empty map gives {}.
  for (const auto& [target, n] : shown.Counts)
    counts += (counts.empty() ? "\"" : ",\"") + std::to_string(target) + "\":" + std::to_string(n);
  return "id: " + id + "\ndata: {\"poll\":" + std::to_string(poll) +
         ",\"total\":" + std::to_string(shown.Total) +
         ",\"open\":" + (shown.Open ? "true" : "false") + ",\"counts\":{" + counts + "}}\n\n";
}

std::string TLiveFeed::IdOf(const TPoll& poll) const {
  return run_ + "." + std::to_string(poll.Events);
}

TLiveFeed::TWatch TLiveFeed::Watch(int32_t poll, const std::string& lastEventId) {
  // Counted first, so that two viewers at once cannot both take the last place.
  if (streams_->fetch_add(1) >= maxStreams_) {
    --*streams_;
    return {};
  }
  TWatch watch;
  // The callback holds the counter itself, not the feed, so a stream that outlives the feed can
  // still give its place back.
  watch.Stream = std::make_shared<THttpStream>([count = streams_] { --*count; });
  watch.First = "retry: 3000\n\n";
  std::lock_guard lock(mutex_);
  TPoll& p = polls_[poll];
  const bool known = p.Shown.has_value();
  // With three events sent, a viewer naming <run>.3 gets the retry line alone; one naming <run>.2,
  // or nothing, gets the latest event too.
  if (known && lastEventId != IdOf(p)) watch.First += p.Last;
  // Added under the same lock that chose First: an earlier change is in First, a later one comes
  // by the stream, and none falls between.
  p.Viewers.push_back({watch.Stream, !known});
  return watch;
}

size_t TLiveFeed::Streams() const {
  return streams_->load();
}

void TLiveFeed::Round() {
  std::vector<int32_t> watched;
  {
    std::lock_guard lock(mutex_);
    for (auto it = polls_.begin(); it != polls_.end();) {
      std::erase_if(it->second.Viewers, [](const TViewer& v) { return v.Stream->Ended(); });
      if (it->second.Viewers.empty()) {
        it = polls_.erase(it);
        continue;
      }
      watched.push_back(it->first);
      ++it;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  const bool beat = now >= nextHeartbeat_;
  if (beat) nextHeartbeat_ = now + Heartbeat;
  for (const int32_t id : watched) {
    std::optional<TShown> shown;
    try {
      shown = read_(id);  // outside the lock: it may read the database
    } catch (const std::exception&) {
      continue;  // not now: the next round looks again
    }
    // What goes to every viewer (a change, or a heartbeat on a quiet poll),
    // and what goes to the new viewers alone (the latest event).
    std::vector<std::shared_ptr<THttpStream>> all, fresh, gone;
    std::string toAll, toFresh;
    {
      std::lock_guard lock(mutex_);
      const auto it = polls_.find(id);
      if (it == polls_.end()) continue;
      TPoll& poll = it->second;
      if (!shown) {  // no such poll (any more): its streams end
        for (TViewer& v : poll.Viewers) gone.push_back(std::move(v.Stream));
        polls_.erase(it);
      } else {
        if (!poll.Shown || !(*poll.Shown == *shown)) {
          poll.Shown = shown;
          ++poll.Events;
          poll.Last = EventText(IdOf(poll), id, *shown);
          toAll = poll.Last;
        } else if (beat) {
          toAll = ": \n\n";
          toFresh = poll.Last;
        } else {
          toFresh = poll.Last;
        }
        for (TViewer& v : poll.Viewers) {
          // A change goes to old and new viewers alike, once each. A heartbeat goes to the old
          // ones only, as a fresh viewer is owed the event instead.
          if (!toAll.empty() && (toAll == poll.Last || !v.Fresh)) all.push_back(v.Stream);
          if (v.Fresh && toAll != poll.Last) fresh.push_back(v.Stream);
          v.Fresh = false;
        }
      }
    }
    // Sent outside the lock: ending a stream runs its callback.
    for (const auto& stream : gone) stream->End();
    if (!fresh.empty()) THttpStream::SendAll(fresh, toFresh);
    if (!all.empty()) THttpStream::SendAll(all, toAll);
  }
}

}  // namespace quorin
