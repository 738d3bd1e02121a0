// The server under bad conditions: killed while voting, idle connections,
// malformed requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "QuorindProcess.h"
#include "WebFixture.h"
#include "http/HttpClient.h"
#include "site/HttpServerVote.h"

namespace quorin {
namespace {

using test::Get;
using test::Post;
using test::THttpReply;

using test::TServerProcess;

TEST(CrashTest, EveryAcknowledgedVoteSurvivesAKill) {
  test::TTempDir home(test::TStorage::Disk);
  const int port = test::FreePort();
  TServerProcess server(home.Path(), port);
  ASSERT_EQ(Get(port, "/About.htm").Status, 200);
  test::TBallotLoad load(16, [port](int, int) { return port; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  server.Kill(SIGKILL);
  load.Stop();
  TDBQuorin db((home.Path() / "Database" / "Quorin.db").string(), 1000, "", "crash test");
  EXPECT_EQ(db.QueryString("PRAGMA integrity_check;"), "ok");
  load.Check(db);
}

class HostileClientTest : public test::WebFixture {
 protected:
  void SetUp() override {
    AddPoll({.id = 7, .title = "七"});
    AddTarget(5, "张三");
    Link(7, 5);
    port = test::FreePort();
    server = std::make_unique<THttpServerVote>(*service, *votes, true);
    server->SetBinding("", port, 60000);
    server->SetReceiveTimeout(1000);
    ASSERT_TRUE(server->StartServer());
  }
  void TearDown() override { server.reset(); }
  int port = 0;
  std::unique_ptr<THttpServerVote> server;
};

TEST_F(HostileClientTest, IdleConnectionsDoNotHoldUpAVisitor) {
  // Idle connections go only at the receive time-out: here ten seconds.
  server->StopServer();
  server->SetReceiveTimeout(10000);
  ASSERT_TRUE(server->StartServer());
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Order, not time: were the idle connections holding handlers, the
  // visitor would be answered only after they timed out and closed; here it
  // is answered while every one of them is still open.
  EXPECT_EQ(Post(port, "/LoadPoll", "PollID=0").Text(), "203");
  EXPECT_GE(server->OpenConnections(), 40);
  for (int fd : idle) ::close(fd);
}

TEST_F(HostileClientTest, MalformedRequestsAreAnsweredOrClosed) {
  const std::string big(64 * 1024, 'h');
  const std::string huge = "99999999999999999999999999";
  static const char kBinaryBody[] = "\xff\xfe\x00\x01PollID=7&PollID-7=\x80\x81%u00";
  const std::string notFound = "<html>";  // the not-found page (status 200, as every page)
  // Each broken request and what it gets: a status (0: the connection is
  // closed without a reply) and the start of the reply text.
  const struct {
    std::string raw;
    int status;
    std::string text;
  } corpus[] = {
      {"\r\n\r\n", 400, ""},
      {"GARBAGE\r\n\r\n", 400, ""},
      {"GET\r\n\r\n", 400, ""},
      {"GET / HTTP/9.9\r\n\r\n", 400, ""},  // HTTP/1.0 and 1.1 only
      {"GET /" + big + " HTTP/1.1\r\n\r\n", 400, ""},
      {"GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 400, ""},
      {"GET /%zz%u12%u%%%ud800%uDFFF%C0%80%ff HTTP/1.1\r\n\r\n", 200, notFound},
      {"GET /poll.htm?PollID=%00%01 HTTP/1.1\r\n\r\n", 200, "<html>"},  // the home page
      {std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), 400, ""},
      // Broken framing is refused; a body that never arrives whole is cut
      // off at the receive time-out without a reply.
      {"POST /LoadPoll HTTP/1.1\r\nContent-Length: -5\r\n\r\nPollID=7", 400, ""},
      {"POST /LoadPoll HTTP/1.1\r\nContent-Length: 10\r\n\r\nPoll", 0, ""},
      {"POST /LoadPoll HTTP/1.1\r\nContent-Length: " + huge + "\r\n\r\n", 400, ""},
      {"POST /LoadPoll HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
      {"POST /PostPoll HTTP/1.1\r\nContent-Type: "
       "application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(sizeof kBinaryBody - 1) + "\r\n\r\n" +
           std::string(kBinaryBody, sizeof kBinaryBody - 1),
       200, "804"},  // the first name is not "PollID": no poll
  };
  for (const auto& c : corpus) {
    const THttpReply r = test::SendRaw(port, c.raw);
    EXPECT_EQ(r.Status, c.status) << c.raw.substr(0, 40);
    EXPECT_EQ(r.Text().substr(0, c.text.size()), c.text) << c.raw.substr(0, 40);
    ASSERT_EQ(Post(port, "/LoadPoll", "PollID=0").Text(), "203") << "after " << c.raw.substr(0, 40);
  }

  // Out-of-range, negative, non-numeric and overlong values in every
  // parameter of every route: each request gets its route's ordinary reply.
  const std::string ballot = "<table width=\"100%\">", stats = "<table align=\"center\">";
  for (const char* name :
       {"PollID", "PageIndex", "TargetSortType", "TargetListType", "PollID-7", "IP"})
    for (const std::string& value : {huge, "-" + huge, std::string("-1"), std::string("2147483648"),
                                     std::string("%u4E2D"), std::string(5000, '9')}) {
      const std::string body = std::string("PollID=7&") + name + "=" + value;
      const std::string what = body.substr(0, 60);
      // None of these is a ballot of poll 7's targets: nothing is recorded.
      EXPECT_EQ(Post(port, "/PostPoll", body).Text(), "") << what;
      EXPECT_EQ(Post(port, "/LoadPoll", body).Text().substr(0, ballot.size()), ballot) << what;
      EXPECT_EQ(Post(port, "/LoadPollStats", body).Text().substr(0, stats.size()), stats) << what;
      EXPECT_EQ(Post(port, "/Get_Polls_PageIndex", body).Text(), "") << what;  // no PageIndex
      for (const char* page : {"/Poll.htm", "/PollStats.htm"}) {
        const THttpReply r = Post(port, page, body);
        ASSERT_EQ(r.Status, 200) << page << " " << what;
        EXPECT_NE(r.Text().find("七"), std::string::npos) << page << " " << what;
      }
    }
  EXPECT_EQ(Count("select count(*) from JoinUser"), 0);
}

}  // namespace
}  // namespace quorin
