// The host's codec without sockets: requests as the site sees them, and the
// exact bytes of replies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Text.h"
#include "http/HttpCodec.h"

namespace quorin {
namespace {

// 2016-09-09 08:05:03 UTC
constexpr std::time_t kNow = 1473408303;
// These lines stand in this order between the status line and a reply's own headers, so the tests
// can compare whole heads. The date is kNow written out; a test that encodes at another time would
// not match it. "Connection: Close" is what EncodeReply writes; AdjustHead may turn it into
// keep-alive later.
constexpr const char* kCommon =
    "Date: Fri, 09 Sep 2016 08:05:03 GMT\r\n"
    "Connection: Close\r\n"
    "Server: Halvorn Quorin Server\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: SAMEORIGIN\r\n";

// The version is the two digits without their point: 11 comes back as HTTP/1.1 in the status line,
// 10 as HTTP/1.0. An empty range stands for a request without one.
TRawRequest Raw(std::string method, std::string target, int version = 11, std::string range = "") {
  TRawRequest raw;
  raw.Method = std::move(method);
  raw.Target = std::move(target);
  raw.Version = version;
  raw.Range = std::move(range);
  return raw;
}

TReply Reply(int status, std::string text, std::string type = "text/html") {
  TReply r;
  r.Status = status;
  r.Text = std::move(text);
  r.ContentType = std::move(type);
  return r;
}

// The text is set before the redirect on purpose: the redirect case expects it to be dropped, with
// a 302 and a Content-Length of 0 in place of the 200 given here.
TReply Redirect(std::string to, std::string text) {
  TReply r = Reply(200, std::move(text));
  r.Redirect(std::move(to));
  return r;
}

TReply Cookies(std::vector<std::string> cookies) {
  TReply r;
  r.Cookies = std::move(cookies);
  return r;
}

// The voting site's text encoding.
const TTextEncoding kSiteText{"GB2312", &Utf8ToGb18030};

// What was sent of a file reply: its part of the file.
std::string FilePart(const THttpOutgoing& out) {
  // HEAD replies, refused ranges and files that could not be opened hold no descriptor, so nothing
  // was sent of them.
  if (out.fd < 0) return "";
  std::string bytes(out.length, '\0');
  // Reads at the reply's own offset without moving the descriptor's position. A short read or an
  // error fails here, rather than only as a puzzling difference in the bytes.
  EXPECT_EQ(::pread(out.fd, bytes.data(), bytes.size(), static_cast<off_t>(out.offset)),
            static_cast<ssize_t>(out.length));
  return bytes;
}

TEST(HttpCodecTest, TextRepliesHaveTheirHeadLaidOutExactly) {
  // Two characters of two bytes each: the Content-Length of 4 in the cases below counts the bytes
  // after conversion, not the 6 of the UTF-8 text the handler gave.
  const std::string gbBody = Utf8ToGb18030("投票");
  const struct {
    const char* what;
    TRawRequest raw;
    TReply reply;      // as a handler leaves it
    std::string head;  // after the common headers
    std::string status;
    // Empty for HEAD though its head still says Content-Length: 4. The failure keeps its UTF-8
    // bytes unconverted under text/plain without a charset: "boom " is 5 bytes and the character
    // 3, which makes 8.
    std::string body;
  } cases[] = {
      {"text, 1.1", Raw("GET", "/"), Reply(200, "投票"),
       "Content-Type: text/html;charset=GB2312\r\nContent-Length: 4\r\n", "HTTP/1.1 200 OK",
       gbBody},
      {"text, 1.0", Raw("GET", "/", 10), Reply(200, "投票"),
       "Content-Type: text/html;charset=GB2312\r\nContent-Length: 4\r\n", "HTTP/1.0 200 OK",
       gbBody},
      {"text, HEAD", Raw("HEAD", "/"), Reply(200, "投票"),
       "Content-Type: text/html;charset=GB2312\r\nContent-Length: 4\r\n", "HTTP/1.1 200 OK", ""},
      {"empty", Raw("GET", "/"), TReply(), "Content-Length: 0\r\n", "HTTP/1.1 200 OK", ""},
      {"own type", Raw("GET", "/"), Reply(200, "x", "text/javascript"),
       "Content-Type: text/javascript;charset=GB2312\r\nContent-Length: 1\r\n", "HTTP/1.1 200 OK",
       "x"},
      {"failure", Raw("GET", "/"), Reply(500, "boom \xe6\x8a\x95"),
       "Content-Type: text/plain\r\nContent-Length: 8\r\n", "HTTP/1.1 500 Internal Server Error",
       "boom \xe6\x8a\x95"},
      {"redirect", Raw("GET", "/", 10), Redirect("About.htm", "ignored"),
       "Location: About.htm\r\nContent-Length: 0\r\n", "HTTP/1.0 302 Found", ""},
      {"cookies", Raw("GET", "/"), Cookies({"IDHTTPSESSIONID=abc", "QuorinVote7=1.x; Max-Age=600"}),
       "Set-Cookie: IDHTTPSESSIONID=abc; path=/; HttpOnly; SameSite=Lax\r\n"
       "Set-Cookie: QuorinVote7=1.x; Max-Age=600; path=/; HttpOnly; SameSite=Lax\r\n"
       "Content-Length: 0\r\n",
       "HTTP/1.1 200 OK", ""},
  };
  // Taken by value because the table is const, and the copy gives EncodeReply a reply that can be
  // modified.
  for (auto c : cases) {
    const THttpOutgoing out = EncodeReply(c.raw, c.reply, kNow, false, kSiteText);
    // The whole head is compared, so a header added, dropped or moved in the encoder shows up
    // here. The last "\r\n" is the blank line that ends the head.
    EXPECT_EQ(out.head, c.status + "\r\n" + kCommon + c.head + "\r\n") << c.what;
    EXPECT_EQ(out.body, c.body) << c.what;
    EXPECT_EQ(out.fd, -1) << c.what;
  }
  // HTTPS at a proxy in front: the cookies say Secure.
  TReply secure = Cookies({"IDHTTPSESSIONID=abc", "QuorinVote7=1.x; Max-Age=600"});
  // The handler gives only the name, the value and attributes of its own such as Max-Age; the
  // encoder appends path, HttpOnly and SameSite to each cookie. The true at the end of the call
  // adds Secure after them.
  EXPECT_EQ(EncodeReply(Raw("GET", "/"), secure, kNow, true).head,
            std::string("HTTP/1.1 200 OK\r\n") + kCommon +
                "Set-Cookie: IDHTTPSESSIONID=abc; path=/; HttpOnly; SameSite=Lax; Secure\r\n"
                "Set-Cookie: QuorinVote7=1.x; Max-Age=600; path=/; HttpOnly; SameSite=Lax; "
                "Secure\r\nContent-Length: 0\r\n\r\n");
  // A host whose site chose no encoding sends its text as UTF-8.
  TReply plain = Reply(200, "投票");
  // With no encoding passed the two characters stay at three bytes each, hence charset=utf-8 and a
  // length of 6.
  const THttpOutgoing utf8 = EncodeReply(Raw("GET", "/"), plain, kNow);
  EXPECT_EQ(utf8.head, std::string("HTTP/1.1 200 OK\r\n") + kCommon +
                           "Content-Type: text/html;charset=utf-8\r\nContent-Length: 6\r\n\r\n");
  EXPECT_EQ(utf8.body, "投票");
}

TEST(HttpCodecTest, CachedBytesAreSharedNotCopied) {
  TReply reply;
  reply.Encoded = std::make_shared<const std::string>("kept");
  // A second reference, kept to compare with the outgoing reply and to fill the reply again for
  // the HEAD request.
  const auto kept = reply.Encoded;
  const THttpOutgoing get = EncodeReply(Raw("GET", "/"), reply, kNow);
  // Comparing shared pointers compares addresses, so this holds only if the reply carries the very
  // same string; an equal copy would fail.
  EXPECT_EQ(get.shared, kept);
  EXPECT_EQ(get.body, "");
  EXPECT_NE(get.head.find("Content-Length: 4\r\n"), std::string::npos);
  // Set again so that the HEAD request starts from the same cached bytes, whatever the first call
  // left in the reply.
  reply.Encoded = kept;
  const THttpOutgoing head = EncodeReply(Raw("HEAD", "/"), reply, kNow);
  // HEAD takes no reference to the bytes, yet the head below still tells their length, as for GET.
  EXPECT_EQ(head.shared, nullptr);
  EXPECT_NE(head.head.find("Content-Length: 4\r\n"), std::string::npos);
}

TEST(HttpCodecTest, FilesAndTheirRanges) {
  test::TTempDir dir;
  const auto file = dir.Path() / "a.mp4";
  // Ten bytes, each digit equal to its own offset, so the expected parts below can be read as
  // positions in the file.
  test::WriteFile(file, "0123456789");
  const std::string fileHead =
      "Content-Type: video/mp4\r\nContent-Disposition: inline\r\nAccept-Ranges: bytes\r\n";
  const struct {
    const char* method;
    // Both ends of a range count: 2-4 is 3 bytes. "-2" means the last two, 8-9, and an end past
    // the file is cut to it, so 5-100 gives 5-9. A start at the size, 10, is refused with 416 and
    // the size alone. Several ranges, another unit or an unreadable range are ignored, and the
    // whole file goes out with 200.
    const char* range;
    std::string status;
    std::string headers;  // after the file's own headers
    std::string sent;
  } cases[] = {
      {"GET", "", "HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"},
      {"HEAD", "", "HTTP/1.1 200 OK", "Content-Length: 10\r\n", ""},
      {"GET", "bytes=2-4", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 2-4/10\r\nContent-Length: 3\r\n", "234"},
      {"GET", "bytes=7-", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 7-9/10\r\nContent-Length: 3\r\n", "789"},
      {"GET", "bytes=-2", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 8-9/10\r\nContent-Length: 2\r\n", "89"},
      {"GET", "bytes=5-100", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 5-9/10\r\nContent-Length: 5\r\n", "56789"},
      {"HEAD", "bytes=2-4", "HTTP/1.1 206 Partial Content",
       "Content-Range: bytes 2-4/10\r\nContent-Length: 3\r\n", ""},
      {"GET", "bytes=10-", "HTTP/1.1 416 Requested Range Not Satisfiable",
       "Content-Range: bytes */10\r\nContent-Length: 0\r\n", ""},
      {"GET", "bytes=1-2,4-5", "HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"},
      {"GET", "items=1-2", "HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"},
      {"GET", "bytes=x-y", "HTTP/1.1 200 OK", "Content-Length: 10\r\n", "0123456789"},
  };
  for (const auto& c : cases) {
    TReply reply;
    reply.File = file;
    // The version is spelled out only because the range comes after it in Raw's parameters.
    const THttpOutgoing out = EncodeReply(Raw(c.method, "/a.mp4", 11, c.range), reply, kNow);
    const std::string what = std::string(c.method) + " " + c.range;
    EXPECT_EQ(out.head, c.status + "\r\n" + kCommon + fileHead + c.headers + "\r\n") << what;
    EXPECT_EQ(FilePart(out), c.sent) << what;
    EXPECT_EQ(out.fd >= 0, !c.sent.empty()) << what;  // no descriptor kept for nothing to send
  }
  // An attachment's name, and a file gone before it is opened.
  TReply named;
  named.File = file;
  named.ContentDisposition = "attachment; filename=\"a.mp4\"";
  // A disposition set by the handler takes the place of the "inline" that the cases above get by
  // default.
  EXPECT_NE(EncodeReply(Raw("GET", "/a"), named, kNow)
                .head.find("Content-Disposition: attachment; filename=\"a.mp4\"\r\n"),
            std::string::npos);
  TReply gone;
  gone.File = dir.Path() / "gone.zip";
  // The type comes from the name's extension, so the head can state application/zip with no file
  // there to look at.
  const THttpOutgoing out = EncodeReply(Raw("GET", "/gone.zip"), gone, kNow);
  EXPECT_EQ(out.head, std::string("HTTP/1.1 200 OK\r\n") + kCommon +
                          "Content-Type: application/zip\r\nContent-Disposition: inline\r\n"
                          "Accept-Ranges: bytes\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(out.fd, -1);
}

TEST(HttpCodecTest, AnOutgoingFileIsClosedWithItsOwner) {
  test::TTempDir dir;
  test::WriteFile(dir.Path() / "a.txt", "abc");
  TReply reply;
  reply.File = dir.Path() / "a.txt";
  // Declared outside the block, so the number can still be asked about once its owner is gone.
  int fd = -1;
  {
    THttpOutgoing out = EncodeReply(Raw("GET", "/a.txt"), reply, kNow);
    fd = out.fd;
    ASSERT_GE(fd, 0);
    THttpOutgoing moved = std::move(out);
    // The move must take the descriptor out of the source. If both objects kept the number, both
    // destructors would close it, and the second close could hit a file opened since under the
    // same number.
    EXPECT_EQ(out.fd, -1);
    EXPECT_EQ(moved.fd, fd);
    // F_GETFD succeeds only on an open descriptor, so the move itself has not closed it.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed
}

TEST(HttpCodecTest, AFileWithNoDescriptorLeftIsRefusedForAMoment) {
  test::TTempDir dir;
  test::WriteFile(dir.Path() / "a.txt", "abc");
  TReply reply;
  reply.File = dir.Path() / "a.txt";
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit low = before;
  // Lowers the soft limit to at most 256, so that few copies are needed to use it up; a limit
  // already below that stays as it is.
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ::setrlimit(RLIMIT_NOFILE, &low);
  std::vector<int> filler;
  // Copies descriptor 0 until the system gives no more. The file reply that follows then finds no
  // number left to open its file with.
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  const THttpOutgoing out = EncodeReply(Raw("GET", "/a.txt"), reply, kNow);
  // The fillers go and the limit returns before the checks, so a failure is reported, and later
  // tests run, with descriptors at hand.
  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_EQ(out.fd, -1);
  // A shortage of descriptors passes, so the client is told to come back in a second. None of the
  // file's own headers are sent, unlike for the missing file above, which gets a 200 with no
  // bytes.
  EXPECT_EQ(out.head, std::string("HTTP/1.1 503 Service Unavailable\r\n") + kCommon +
                          "Retry-After: 1\r\nContent-Length: 0\r\n\r\n");
}

TEST(HttpCodecTest, DecodingTakesTheFormBodyFirstAndRefusesWhatNoPageMayGet) {
  // PollID stands in both the query and the body with different values, so the result shows which
  // one comes first.
  TRawRequest post = Raw("POST", "/LoadPoll?PollID=2&Sort=1");
  // Odd capitals and a charset parameter: the type must be recognised by its media type alone,
  // without regard to case.
  post.ContentType = "Application/X-WWW-Form-Urlencoded; charset=UTF-8";
  post.Body = "PollID=7";
  post.Cookie = "a=b";
  TRequest request;
  THttpOutgoing out;
  ASSERT_TRUE(DecodeRequest(post, "10.0.0.9", request, out, kNow));
  EXPECT_EQ(request.Method, "POST");
  EXPECT_EQ(request.Path, "/LoadPoll");
  // The body's 7 wins over the query's 2, while Sort, given only in the query, is still found.
  EXPECT_EQ(request.Params.Value("PollID"), "7");
  EXPECT_EQ(request.Params.Value("Sort"), "1");
  EXPECT_EQ(request.ClientAddress, "10.0.0.9");
  EXPECT_EQ(request.Cookies, "a=b");
  // A request that decodes leaves the outgoing reply alone; it is filled only when decoding
  // refuses.
  EXPECT_EQ(out.head, "");

  post.ContentType = "text/plain";  // not a form: its body is not read
  TRequest plain;
  ASSERT_TRUE(DecodeRequest(post, "10.0.0.9", plain, out, kNow));
  EXPECT_EQ(plain.Params.Value("PollID"), "2");

  std::string many = "/LoadPoll?PollID=7";
  // Starts at 1 because PollID is already one parameter, so the target ends up with exactly
  // MaxRequestParams of them and one more "&a=1" goes over.
  for (size_t i = 1; i < MaxRequestParams; ++i) many += "&a=1";
  const struct {
    const char* what;
    TRawRequest raw;
    bool decoded;
    // Looked at only when decoding is refused. An unknown method and OPTIONS are refused in this
    // sense too: their reply, an empty 200, is already complete in the outgoing object and no page
    // sees the request.
    std::string status;
  } cases[] = {
      {"GET", Raw("GET", "/"), true, ""},
      {"HEAD", Raw("HEAD", "/"), true, ""},
      {"as many parameters as allowed", Raw("GET", many), true, ""},
      {"one more", Raw("GET", many + "&a=1"), false, "HTTP/1.1 400 Bad Request"},
      {"one more, 1.0", Raw("GET", many + "&a=1", 10), false, "HTTP/1.0 400 Bad Request"},
      {"an unknown method", Raw("PUT", "/"), false, "HTTP/1.1 200 OK"},
      {"OPTIONS", Raw("OPTIONS", "*", 10), false, "HTTP/1.0 200 OK"},
  };
  for (const auto& c : cases) {
    TRequest r;
    THttpOutgoing o;
    EXPECT_EQ(DecodeRequest(c.raw, "a", r, o, kNow), c.decoded) << c.what;
    if (!c.decoded) {
      EXPECT_EQ(o.head, c.status + "\r\n" + kCommon + "Content-Length: 0\r\n\r\n") << c.what;
    }
  }
}

TEST(HttpCodecTest, TheReaderRefusesHeadsAndBodiesBeyondTheLimits) {
  // The value alone fills the limit, so with the request line and the header name around it the
  // head is over.
  const std::string longHead(TRequestReader::MaxHeadBytes, 'h');
  // The chunked case below writes its size as hexadecimal 10001, which is 65537. That matches this
  // body and its extra byte when MaxBodyBytes is 65536; change that size line along with the
  // constant.
  const std::string body(TRequestReader::MaxBodyBytes, 'b');
  const struct {
    const char* what;
    // The case with a raw NUL gives its length, 25, because a plain literal would end at the NUL
    // and lose the rest of the request. Of the transfer codings only a single "chunked" passes,
    // whatever its capitals or trailing space.
    std::string bytes;
    TRequestReader::TState state;
    // The reply status for a failed read; 0 in the completed cases, where it is not compared.
    int status;
  } cases[] = {
      {"a body at the limit",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       TRequestReader::TState::Complete, 0},
      {"one byte more",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size() + 1) + "\r\n\r\n" + body +
           "b",
       TRequestReader::TState::Failed, 413},
      {"chunks beyond the limit",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" + body + "b\r\n0\r\n\r\n",
       TRequestReader::TState::Failed, 413},
      {"a head beyond the limit", "GET / HTTP/1.1\r\nX: " + longHead + "\r\n\r\n",
       TRequestReader::TState::Failed, 400},
      {"not HTTP", "HELLO\r\n\r\n", TRequestReader::TState::Failed, 400},
      {"a version other than 1.x", "GET / HTTP/2.0\r\n\r\n", TRequestReader::TState::Failed, 400},
      {"chunked, as the only coding",
       "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked \r\n\r\n0\r\n\r\n",
       TRequestReader::TState::Complete, 0},
      {"chunked with another coding after it",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
       TRequestReader::TState::Failed, 400},
      {"a coding that only looks like chunked",
       "POST / HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n",
       TRequestReader::TState::Failed, 400},
      {"chunked named twice",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
       "chunked\r\n\r\n0\r\n\r\n",
       TRequestReader::TState::Failed, 400},
      {"a raw NUL in the target", std::string("GET /a\0b.htm HTTP/1.1\r\n\r\n", 25),
       TRequestReader::TState::Failed, 400},
      {"a raw control byte in the target", "GET /a\x01.htm HTTP/1.1\r\n\r\n",
       TRequestReader::TState::Failed, 400},
  };
  for (const auto& c : cases) {
    // A fresh reader for each case, so no bytes or failed state carry over from the one before.
    TRequestReader reader;
    EXPECT_EQ(reader.Feed(c.bytes), c.state) << c.what;
    if (c.state == TRequestReader::TState::Failed) {
      EXPECT_EQ(reader.ErrorStatus(), c.status) << c.what;
    }
  }
}

TEST(HttpCodecTest, AKeptConnectionReadsItsRequestsInTurn) {
  // Two requests in one write (pipelined), the second with a body, then a
  // third cut in two.
  TRequestReader reader;
  // Complete means the first request is whole, although more bytes were fed. The second body is
  // exactly the 3 bytes "xyz", so "GET /c HT" is left over as the start of the third.
  ASSERT_EQ(reader.Feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                        "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyzGET /c HT"),
            TRequestReader::TState::Complete);
  TRawRequest first = reader.Take();
  EXPECT_EQ(first.Target, "/a");
  EXPECT_TRUE(first.KeepAlive);
  // Restart goes on with the bytes already held, so the second request completes without another
  // Feed. Take comes first, to hand over the finished request before the reader turns to the next.
  ASSERT_EQ(reader.Restart(), TRequestReader::TState::Complete);
  EXPECT_FALSE(reader.Untouched());
  TRawRequest second = reader.Take();
  EXPECT_EQ(second.Target, "/b");
  EXPECT_EQ(second.Body, "xyz");
  ASSERT_EQ(reader.Restart(), TRequestReader::TState::NeedMore);
  EXPECT_FALSE(reader.Untouched());  // a part of the third is there
  // Joins the "HT" left from the first write, so the request line reads "GET /c HTTP/1.0".
  ASSERT_EQ(reader.Feed("TP/1.0\r\n\r\n"), TRequestReader::TState::Complete);
  TRawRequest third = reader.Take();
  EXPECT_EQ(third.Target, "/c");
  EXPECT_FALSE(third.KeepAlive);  // HTTP/1.0 without "keep-alive"
  ASSERT_EQ(reader.Restart(), TRequestReader::TState::NeedMore);
  // Nothing has arrived of a fourth request: the connection is idle between requests, not in the
  // middle of one.
  EXPECT_TRUE(reader.Untouched());

  const struct {
    const char* head;
    // HTTP/1.1 stays open unless the client says close; HTTP/1.0 closes unless it says keep-alive.
    // The header's value is compared without regard to case.
    bool keepAlive;
  } cases[] = {{"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
               {"GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", true},
               {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
               {"GET / HTTP/1.0\r\n\r\n", false}};
  for (const auto& c : cases) {
    TRequestReader one;
    ASSERT_EQ(one.Feed(c.head), TRequestReader::TState::Complete) << c.head;
    EXPECT_EQ(one.Take().KeepAlive, c.keepAlive) << c.head;
  }
}

// A judge decides on each request's head: how large its body may be, and
// whether it goes to a file as it arrives (uploads) instead of memory.
TEST(HttpCodecTest, AJudgedBodyIsBoundedOnItsHeadOrGoesToAFile) {
  test::TTempDir folder;
  const auto judge = [&](const TRawRequest& head) {
    // A plan with a folder sends the body to a file there; the number is the most bytes it may
    // have.
    if (head.Target == "/upload") return TRequestReader::TBodyPlan{1000, folder.Path()};
    // The empty folder keeps the body in memory. Both numbers are written as size_t because an int
    // chosen at run time would be a narrowing error inside the braces.
    return TRequestReader::TBodyPlan{head.Target == "/small" ? size_t{4} : size_t{100}, {}};
  };
  const auto files = [&] {
    return std::distance(std::filesystem::directory_iterator(folder.Path()),
                         std::filesystem::directory_iterator());
  };
  const struct {
    const char* what;
    std::string bytes;
    TRequestReader::TState state;
    int status;
  } refused[] = {
      {"over its head's limit, refused before the body",
       "POST /small HTTP/1.1\r\nContent-Length: 5\r\n\r\n", TRequestReader::TState::Failed, 413},
      {"chunks over it", "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n",
       TRequestReader::TState::Failed, 413},
      {"a file body without its length",
       "POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       TRequestReader::TState::Failed, 411},
      {"a file body over its limit", "POST /upload HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
       TRequestReader::TState::Failed, 413},
  };
  for (const auto& c : refused) {
    TRequestReader reader(1 << 20, judge);
    // The first case feeds no body at all, so its 413 can come only from the Content-Length of 5
    // against a limit of 4. The chunked upload gets 411: a body bound for a file must state its
    // length first.
    EXPECT_EQ(reader.Feed(c.bytes), c.state) << c.what;
    EXPECT_EQ(reader.ErrorStatus(), c.status) << c.what;
  }
  // None of the refusals, two of them for the upload target, may leave a file in the folder.
  EXPECT_EQ(files(), 0);

  // An upload in three pieces, the next request pipelined behind it.
  TRequestReader reader(1 << 20, judge);
  // Starts with a NUL and a control byte, its length of 8 given so that the NUL does not end it:
  // the file must hold the bytes as they came. With the 600 after them the body is 608 bytes.
  const std::string body = std::string("\0\x01upload", 8) + std::string(600, 'u');
  const std::string all = "PUT /upload HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body + "GET /next HTTP/1.1\r\n\r\n";
  // The head takes 45 bytes, so this piece carries it and the first 5 bytes of the body. The next
  // brings 300 more, and the last the remaining 303 with the pipelined request behind them.
  EXPECT_EQ(reader.Feed(all.substr(0, 50)), TRequestReader::TState::NeedMore);
  // The file is there as soon as the head has been judged, long before the body is whole.
  EXPECT_EQ(files(), 1);
  EXPECT_EQ(reader.Feed(all.substr(50, 300)), TRequestReader::TState::NeedMore);
  ASSERT_EQ(reader.Feed(all.substr(350)), TRequestReader::TState::Complete);
  TRawRequest upload = reader.Take();
  EXPECT_EQ(upload.Target, "/upload");
  // The bytes are in the file only; a handler that looks in Body finds nothing for an upload.
  EXPECT_EQ(upload.Body, "");
  ASSERT_TRUE(upload.BodyFile);
  EXPECT_EQ(upload.BodyFile->Size, body.size());
  EXPECT_EQ(test::ReadFile(upload.BodyFile->Path), body);
  // Read and write for the owner and nothing for group or others, whatever the umask of the
  // process running the test.
  EXPECT_EQ(
      std::filesystem::status(upload.BodyFile->Path).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The request behind the upload was kept apart from its file and completes from the bytes
  // already held.
  ASSERT_EQ(reader.Restart(), TRequestReader::TState::Complete);
  EXPECT_EQ(reader.Take().Target, "/next");
  upload = {};  // the file goes with the request
  EXPECT_EQ(files(), 0);

  // A connection that ends inside the body leaves no file behind.
  {
    // Lives only in this block: its end stands for the connection going away with 3 of the 10
    // promised bytes received.
    TRequestReader cut(1 << 20, judge);
    EXPECT_EQ(cut.Feed("PUT /upload HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"),
              TRequestReader::TState::NeedMore);
    // Shows that a partial file did exist, without which the count of 0 after the block would
    // prove nothing.
    EXPECT_EQ(files(), 1);
  }
  EXPECT_EQ(files(), 0);
}

TEST(HttpCodecTest, TheConnectionsChangesToAHead) {
  TReply reply = Reply(200, "");
  const std::string plain = EncodeReply(Raw("GET", "/"), reply, kNow).head;
  std::string head = plain;
  AdjustHead(head, false, 0);
  EXPECT_EQ(head, plain);  // a plain site's replies stay as they are
  // The true turns Close into keep-alive, and a number above 0 adds the header that holds browsers
  // to HTTPS for that many seconds, here 365 days.
  AdjustHead(head, true, 31536000);
  std::string expected(kCommon);
  // The 5 is the length of "Close", the one part of the common headers that changes.
  expected.replace(expected.find("Close"), 5, "keep-alive");
  // The added header goes after Content-Length, just before the blank line; placed after that line
  // it would be read as part of the body.
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\n" + expected +
                      "Content-Length: 0\r\n"
                      "Strict-Transport-Security: max-age=31536000\r\n\r\n");
}

TEST(HttpCodecTest, ThePlainPortRedirectsToHttps) {
  const struct {
    const char* host;
    const char* target;
    // Named in the address only when it is not 443, the default of https. The port the client used
    // in Host is dropped in either case, so "vote.example.org:8080" becomes
    // "vote.example.org:8443".
    int tlsPort;
    const char* location;  // null: refused
  } cases[] = {
      {"vote.example.org", "/Poll.htm?PollID=3", 443, "https://vote.example.org/Poll.htm?PollID=3"},
      {"vote.example.org:8080", "/", 8443, "https://vote.example.org:8443/"},
      {"[2001:db8::1]:80", "/a", 443, "https://[2001:db8::1]/a"},
      {"[2001:db8::1]", "*", 443, "https://[2001:db8::1]/"},
      {"", "/", 443, nullptr}};
  for (const auto& c : cases) {
    // The bracketed hosts hold colons of their own: only what follows the closing bracket is a
    // port. A target of "*" is no path, so it leads to "/".
    TRawRequest raw = Raw("GET", c.target);
    raw.Host = c.host;
    const std::string head = HttpsRedirectReply(raw, c.tlsPort, kNow);
    if (!c.location) {
      // A search from the end limited to position 0 is a test for how the head begins. Without a
      // Host there is no address to send the client to, hence the 400.
      EXPECT_EQ(head.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0U) << head;
      // Goes on before the comparison below, which would otherwise append a null pointer to a
      // string.
      continue;
    }
    EXPECT_EQ(head, std::string("HTTP/1.1 301 Moved Permanently\r\n") + kCommon +
                        "Location: " + c.location + "\r\nContent-Length: 0\r\n\r\n");
  }
}

TEST(HttpCodecTest, ContentTypesByExtension) {
  const struct {
    // Capitals in an extension make no difference. "inc" is a whole name without a dot and still
    // has a type of its own, while "e", also without one, falls back to the general binary type as
    // the unlisted .exe does.
    const char* file;
    const char* type;
  } cases[] = {{"a.HTM", "text/html"},
               {"b.css", "text/css"},
               {"inc", "application/javascript"},
               {"c.JPG", "image/jpeg"},
               {"d.rmvb", "application/vnd.rn-realmedia-vbr"},
               {"e", "application/octet-stream"},
               {"f.exe", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(ContentTypeOf(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace quorin
