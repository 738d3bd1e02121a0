// A minimal HTTP/1.1 client for the server tests: sends raw request text to
// a loopback port and reads the reply until the server closes.
#pragma once

#include <map>
#include <string>

namespace quorin::test {

struct THttpReply {
  int Status = 0;
  std::string StatusLine;                      // "HTTP/1.1 302 Found"
  std::map<std::string, std::string> Headers;  // names lower-cased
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

// A loopback port that nothing listens on right now.
int FreePort();

}  // namespace quorin::test
