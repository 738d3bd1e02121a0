// The live feed's events: one per round however many changes came between,
// the latest at once to a new viewer, nothing again to one that comes back
// with the latest event's id, a heartbeat on a quiet poll, streams ended
// when their poll goes, and no more streams than the cap.
#include <gtest/gtest.h>

#include <mutex>

#include "site/LiveFeed.h"

namespace quorin {
namespace {

class LiveFeedTest : public ::testing::Test {
 protected:
  // What the feed reads: poll 7, whose counts the test sets.
  std::optional<TLiveFeed::TShown> Read(int32_t poll) {
    std::lock_guard lock(mutex);
    ++reads;
    if (poll != 7 || gone) return std::nullopt;
    return shown;
  }
  void Vote(int32_t target) {
    std::lock_guard lock(mutex);
    ++shown.Counts[target];
    ++shown.Total;
  }
  // A viewer as its connection would hold it: what it was sent.
  struct TViewer {
    std::shared_ptr<THttpStream> stream;
    std::shared_ptr<std::string> got = std::make_shared<std::string>();
  };
  TViewer Watch(const std::string& lastEventId = "") {
    TLiveFeed::TWatch w = feed.Watch(7, lastEventId);
    TViewer v{w.Stream};
    if (!w.Stream) return v;
    *v.got =
        w.First + *w.Stream->Attach(
                      loop, [got = v.got](const THttpStream::TBytes& b) { *got += *b; }, [] {});
    return v;
  }
  static int Events(const std::string& text) {
    int n = 0;
    for (size_t at = text.find("id: "); at != std::string::npos; at = text.find("id: ", at + 1))
      ++n;
    return n;
  }
  static std::string LastId(const std::string& text) {
    const size_t at = text.rfind("id: ");
    return text.substr(at + 4, text.find('\n', at) - at - 4);
  }

  std::mutex mutex;
  // Its "network thread" runs each task at once.
  std::shared_ptr<THttpStreamLoop> loop =
      std::make_shared<THttpStreamLoop>([](THttpStreamLoop::TTask task) { task(); });
  TLiveFeed::TShown shown;
  bool gone = false;
  int reads = 0;
  TLiveFeed feed{[this](int32_t poll) { return Read(poll); }, 3};
};

TEST_F(LiveFeedTest, ChangesBetweenRoundsAreOneEventToEveryViewer) {
  TViewer a = Watch(), b = Watch();
  EXPECT_EQ(*a.got, "retry: 3000\n\n");  // nothing known of the poll yet
  feed.Round();
  EXPECT_EQ(Events(*a.got), 1);
  EXPECT_NE(a.got->find("data: {\"poll\":7,\"total\":0,\"open\":true,\"counts\":{}}\n\n"),
            std::string::npos)
      << *a.got;
  for (int n = 0; n < 50; ++n) Vote(n % 2 ? 5 : 6);
  feed.Round();
  feed.Round();  // nothing new: nothing sent
  EXPECT_EQ(Events(*a.got), 2);
  EXPECT_EQ(*a.got, *b.got);
  EXPECT_NE(a.got->find("\"total\":50,\"open\":true,\"counts\":{\"5\":25,\"6\":25}}"),
            std::string::npos)
      << *a.got;
}

TEST_F(LiveFeedTest, ANewViewerGetsTheLatestAtOnceAndAReturningOneOnlyWhatIsNew) {
  feed.SetMaxStreams(10);
  TViewer first = Watch();
  Vote(5);
  feed.Round();
  const std::string latest = LastId(*first.got);
  TViewer late = Watch();  // the latest event comes with its head
  EXPECT_EQ(Events(*late.got), 1);
  EXPECT_EQ(LastId(*late.got), latest);
  TViewer back = Watch(latest);  // knows it already
  EXPECT_EQ(*back.got, "retry: 3000\n\n");
  TViewer stale = Watch("elsewhere.1");  // another run's id, or an old one
  EXPECT_EQ(Events(*stale.got), 1);
  feed.Round();
  EXPECT_EQ(Events(*back.got), 0);
  Vote(6);
  feed.Round();
  EXPECT_EQ(Events(*back.got), 1);
  EXPECT_NE(LastId(*back.got), latest);
}

TEST_F(LiveFeedTest, AtTheCapWatchRefusesUntilAStreamEnds) {
  TViewer a = Watch(), b = Watch(), c = Watch();
  EXPECT_EQ(feed.Streams(), 3U);
  EXPECT_FALSE(Watch().stream);
  b.stream->Detach();  // its client went
  EXPECT_EQ(feed.Streams(), 2U);
  EXPECT_TRUE(Watch().stream);
  feed.Round();  // the ended one is let go
  Vote(5);
  feed.Round();
  EXPECT_EQ(Events(*b.got), 0);
  EXPECT_EQ(Events(*a.got), 2);
}

TEST_F(LiveFeedTest, APollThatGoesEndsItsStreams) {
  TViewer a = Watch();
  feed.Round();
  {
    std::lock_guard lock(mutex);
    gone = true;
  }
  feed.Round();
  EXPECT_TRUE(a.stream->Ended());
  EXPECT_EQ(feed.Streams(), 0U);
  const int before = reads;
  feed.Round();  // nobody watches: nothing read
  EXPECT_EQ(reads, before);
}

TEST_F(LiveFeedTest, TheEventTextIsWhatAnEventSourceReads) {
  TLiveFeed::TShown s;
  s.Total = 3;
  s.Open = false;
  s.Counts = {{5, 2}, {9, 1}};
  EXPECT_EQ(
      TLiveFeed::EventText("r.4", 7, s),
      "id: r.4\ndata: {\"poll\":7,\"total\":3,\"open\":false,\"counts\":{\"5\":2,\"9\":1}}\n\n");
}

}  // namespace
}  // namespace quorin
