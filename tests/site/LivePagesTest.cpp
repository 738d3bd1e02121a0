// A poll's live counts over the site's own server: the stream's head and
// first event, an update after a ballot, a viewer coming back with the
// latest event's id, the cap answered 503 with Retry-After, and the
// requests that get no stream.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "WebFixture.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using test::Get;
using test::Post;

class LivePagesTest : public test::WebFixture {
 protected:
  void SetUp() override {
    AddPoll({.id = 7, .title = "七", .allowVotes = 2});
    AddTarget(5, "张三");
    AddTarget(6, "李四");
    Link(7, 5);
    Link(7, 6);
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, true);
    server->SetBinding("", port, 60 * 60000);
    ASSERT_TRUE(server->StartServer());
  }
  void TearDown() override { server.reset(); }

  // Opens /live/7 (with Last-Event-ID when given); the socket.
  int Open(const std::string& lastEventId = "") {
    const int fd = test::Connect(port);
    const std::string request =
        "GET /live/7 HTTP/1.1\r\nHost: a\r\n" +
        (lastEventId.empty() ? "" : "Last-Event-ID: " + lastEventId + "\r\n") + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
  }
  // Reads until `got` holds `want`, within a wide bound; false when the
  // connection ends or nothing comes.
  static bool ReadUntil(int fd, std::string& got, const std::string& want, int ms = 30000) {
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }
  static std::string LastId(const std::string& text) {
    const size_t at = text.rfind("id: ");
    return at == std::string::npos ? "" : text.substr(at + 4, text.find('\n', at) - at - 4);
  }

  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(LivePagesTest, ABallotReachesTheViewersOfItsPoll) {
  const int fd = Open();
  std::string got;
  ASSERT_TRUE(ReadUntil(fd, got, "\"total\":0,")) << got;
  EXPECT_NE(got.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(got.find("\r\n\r\nretry: 3000\n\n"), std::string::npos);
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=7&PollID-7=5&PollID-7=6").Text().rfind("您的投票：", 0),
            0U);
  ASSERT_TRUE(ReadUntil(fd, got, "\"total\":2,\"open\":true,\"counts\":{\"5\":1,\"6\":1}}\n\n"))
      << got;
  // A viewer who comes back with the latest event's id waits for the next.
  const std::string latest = LastId(got);
  const int back = Open(latest);
  std::string again;
  ASSERT_TRUE(ReadUntil(back, again, "retry: 3000\n\n"));
  EXPECT_FALSE(ReadUntil(back, again, "id: ", 700));  // nothing new in a few rounds
  EXPECT_EQ(Post(port, "/PostPoll", "PollID=7&PollID-7=5").Status, 200);
  ASSERT_TRUE(ReadUntil(back, again, "\"total\":3,")) << again;
  EXPECT_NE(LastId(again), latest);
  ::close(fd);
  ::close(back);
}

TEST_F(LivePagesTest, AtTheCapAViewerIsToldToComeBackLater) {
  server->SetMaxLiveStreams(2);
  const int a = Open(), b = Open();
  std::string gotA, gotB;
  ASSERT_TRUE(ReadUntil(a, gotA, "retry:"));
  ASSERT_TRUE(ReadUntil(b, gotB, "retry:"));
  // Read within the bound: a stream given by mistake would never end.
  const int third = Open();
  std::string refused;
  ASSERT_TRUE(ReadUntil(third, refused, "\r\n\r\n"));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0U) << refused;
  EXPECT_NE(refused.find("\r\nRetry-After: 5\r\n"), std::string::npos) << refused;
  ::close(third);
  ::close(a);  // a place comes free once its stream ends
  for (int n = 0; n < 3000 && server->LiveStreams() > 1; ++n)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int c = Open();
  std::string more;
  EXPECT_TRUE(ReadUntil(c, more, "retry: 3000")) << more;
  ::close(b);
  ::close(c);
}

TEST_F(LivePagesTest, ThePresentationPageCarriesThePollTheOptionsAndItsScript) {
  AddTarget(8, "<b>王</b>");
  Link(7, 8);
  const test::THttpReply page = Get(port, "/Live.htm?PollID=7&top=2&hide=1&theme=dark");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html;charset=GB2312");
  const std::string text = page.Text();
  EXPECT_NE(text.find("<h1>七</h1>"), std::string::npos);
  EXPECT_NE(text.find("<body class=\"dark\">"), std::string::npos);
  EXPECT_NE(text.find("\"top\":2,\"hide\":true"), std::string::npos) << text;
  EXPECT_NE(text.find("\"name\":\"\\u003cb>王\\u003c/b>\""), std::string::npos)
      << text;  // no markup
  EXPECT_NE(text.find("<script src=\"/Live.js\"></script>"), std::string::npos);
  EXPECT_EQ(Get(port, "/Live.htm?PollID=99").Status, 404);
  const test::THttpReply script = Get(port, "/Live.js");
  EXPECT_EQ(script.Header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_NE(script.Body.find("new EventSource(\"/live/\""), std::string::npos);
}

// A poll whose results wait for its closing: neither the stream nor the
// page carries a count while it runs.
TEST_F(LivePagesTest, WhatThePollKeepsBackUntilItClosesTheStreamKeepsBackToo) {
  AddPoll({.id = 11, .title = "later", .canViewStats = StatsAfterClosing});
  Link(11, 5);
  Vote(11, 5);
  const int fd = test::Connect(port);
  const std::string request = "GET /live/11 HTTP/1.1\r\nHost: a\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  ASSERT_TRUE(ReadUntil(fd, got, "\"hidden\":true}\n\n")) << got;
  EXPECT_EQ(got.find("\"total\""), std::string::npos);
  EXPECT_EQ(got.find("counts"), std::string::npos);
  ::close(fd);
  const std::string page = Get(port, "/Live.htm?PollID=11").Text();
  EXPECT_NE(page.find("\"total\":0,\"open\":true,\"hidden\":true,\"counts\":{}"), std::string::npos)
      << page;
}

TEST_F(LivePagesTest, RequestsThatGetNoStream) {
  EXPECT_EQ(Get(port, "/live/x").Status, 404);
  EXPECT_EQ(Get(port, "/live/0").Status, 404);
  EXPECT_EQ(test::SendRaw(port, "HEAD /live/7 HTTP/1.1\r\nHost: a\r\n\r\n").Status, 405);
  EXPECT_EQ(server->LiveStreams(), 0U);
  // A poll that does not exist: its stream ends at the feed's next look.
  const int fd = test::Connect(port);
  const std::string request = "GET /live/99 HTTP/1.1\r\nHost: a\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  EXPECT_FALSE(ReadUntil(fd, got, "id: "));  // ended, not waiting the bound out
  EXPECT_NE(got.find("retry: 3000"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace quorin
