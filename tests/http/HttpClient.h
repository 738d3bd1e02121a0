// A minimal HTTP/1.1 client for the server tests: sends raw request text to
// a loopback port and reads the reply until the server closes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorin::test {

struct THttpReply {
  int Status = 0;
  std::string StatusLine;                      // "HTTP/1.1 302 Found"
  std::map<std::string, std::string> Headers;  // names lower-cased (the last of a name)
  std::vector<std::string> SetCookies;         // every Set-Cookie value
  std::string Body;                            // as sent (GB18030 for pages)
  std::string Text() const;                    // the body as UTF-8
  std::string Header(const std::string& name) const;
};

// Sends `raw` as it stands; Status 0 when the connection failed. `from`: the
// loopback address the client connects from (another one than the
// attackers' in the hostile-client tests).
THttpReply SendRaw(int port, const std::string& raw, const char* from = "127.0.0.1");
// A connected socket to the port from that address; -1 on failure.
int Connect(int port, const char* from = "127.0.0.1");
THttpReply Get(int port, const std::string& target);
// A form-encoded POST of `body` (already encoded).
THttpReply Post(int port, const std::string& target, const std::string& body,
                const std::string& extraHeaders = "");

// One browser: sends requests from its address with the cookies the site
// gave it (name -> value).
struct TBrowser {
  int Port = 0;
  const char* From = "127.0.0.1";
  std::map<std::string, std::string> Cookies;
  std::string ExtraHeaders;  // whole header lines, each ended by CR LF

  THttpReply Send(const std::string& method, const std::string& target,
                  const std::string& body = "");
  THttpReply Get(const std::string& target) { return Send("GET", target); }
  // A form POST; the reply's text.
  std::string Post(const std::string& target, const std::string& body) {
    return Send("POST", target, body).Text();
  }
  // The session cookie's value ("" when none).
  std::string Session() const;
};

// A port that nothing uses right now, on IPv4 and IPv6 alike.
int FreePort();

// Connections from one address that send a request slowly and never end
// it, each opened again as soon as the host drops it. Movable, not copyable.
class TTricklers {
 public:
  TTricklers(int port, const char* from, int count) : port_(port), from_(from), fds_(count, -1) {}
  ~TTricklers();
  TTricklers(TTricklers&& other) noexcept
      : port_(other.port_), from_(other.from_), fds_(std::move(other.fds_)) {}
  TTricklers& operator=(const TTricklers&) = delete;
  // Opens what is missing and sends a header line on each (`trickle`;
  // else they stay silent, a new one sending nothing at all); returns how
  // many the host had dropped.
  int Refresh(bool trickle = true);

 private:
  int port_;
  const char* from_;
  std::vector<int> fds_;
};

}  // namespace quorin::test
