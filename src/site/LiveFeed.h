// The live counts of polls as event streams (/live/{poll}, HttpStream.h).
// Every viewer of a poll holds a stream; a thread of its own looks at each
// poll someone watches every Tick and, when what it shows changed, sends one
// event to all its viewers: at most one event per Tick per poll, however
// many ballots arrive meanwhile (two a second). An event:
//   id: <run>.<n>
//   data: {"poll":P,"total":T,"open":true|false,"counts":{"<target>":n,…}}
// or, while the poll shows no counts,
//   data: {"poll":P,"open":true|false,"hidden":true}
// or, while the poll shows no counts,
//   data: {"poll":P,"open":true|false,"hidden":true}
// (<run> names this run of the server, n counts the poll's events). A viewer
// that comes back with the Last-Event-ID of the poll's latest event gets
// nothing until the next change; any other gets the latest at once. A
// comment line every Heartbeat keeps proxies from ending a quiet stream.
// At most the set number of streams are held in all: Watch refuses more.
//
// Thread-safe. The read callback runs on the feed's thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpStream.h"

namespace quorin {

class TLiveFeed {
 public:
  static constexpr std::chrono::milliseconds Tick{500};
  static constexpr std::chrono::seconds Heartbeat{20};
  // What a poll's viewers are shown.
  struct TShown {
    int64_t Total = 0;
    bool Open = true;  // takes ballots (online, not past its closing time)
    // The poll shows no counts now (its statistics wait for its closing, or
    // are never shown): Total and Counts stay empty.
    bool Hidden = false;
    std::map<int32_t, int64_t> Counts;  // per target
    bool operator==(const TShown&) const = default;
  };
  // The poll as it stands; none when there is no such poll (its viewers'
  // streams then end).
  using TRead = std::function<std::optional<TShown>(int32_t poll)>;

  TLiveFeed(TRead read, size_t maxStreams);
  ~TLiveFeed();  // stops the thread and ends every stream
  TLiveFeed(const TLiveFeed&) = delete;
  TLiveFeed& operator=(const TLiveFeed&) = delete;

  // The thread that runs Round every Tick.
  void Start();
  void Stop();
  // One look at every watched poll (the thread's; tests call it).
  void Round();

  // A new viewer of the poll: its stream and what it starts with (the
  // reconnection delay, and the latest event unless `lastEventId` names
  // it); null when the most streams are held.
  struct TWatch {
    std::shared_ptr<THttpStream> Stream;
    std::string First;
  };
  TWatch Watch(int32_t poll, const std::string& lastEventId);
  size_t Streams() const;
  size_t MaxStreams() const { return maxStreams_; }
  void SetMaxStreams(size_t most) { maxStreams_ = most; }

  // The event text of a poll's state (for the tests and the pages).
  static std::string EventText(const std::string& id, int32_t poll, const TShown& shown);

 private:
  struct TViewer {
    std::shared_ptr<THttpStream> Stream;
    bool Fresh = false;  // owed the latest event
  };
  struct TPoll {
    std::vector<TViewer> Viewers;
    std::optional<TShown> Shown;  // as last sent
    uint64_t Events = 0;
    std::string Last;  // the latest event's text
  };
  std::string IdOf(const TPoll& poll) const;

  const TRead read_;
  std::atomic<size_t> maxStreams_;
  const std::string run_;
  mutable std::mutex mutex_;
  std::map<int32_t, TPoll> polls_;
  // Streams held: one more at Watch, one fewer as each ends (on whichever
  // thread ends it, so not under mutex_).
  std::shared_ptr<std::atomic<size_t>> streams_ = std::make_shared<std::atomic<size_t>>(0);
  std::chrono::steady_clock::time_point nextHeartbeat_{};
  std::mutex waitMutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quorin
