/*
 * Sends HTTP requests over blocking loopback sockets and takes the replies apart. Get, Post and
 * TBrowser::Send only build request text; SendRaw opens a connection for it through Connect,
 * writes it, reads until the other side closes and splits the reply. TBrowser carries cookies from
 * one reply into its next request. TTricklers uses Connect directly and keeps its sockets open
 * between calls of Refresh.
 */
#include "HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

#include "core/Text.h"

namespace quorin::test {

std::string THttpReply::Text() const {
  return Gb18030ToUtf8(Body);
}

std::string THttpReply::Header(const std::string& name) const {
  // SendRaw stores names in lower case, so "Location" is looked up as "location". A missing header
  // and an empty one both give "".
  auto it = Headers.find(AsciiLower(name));
  return it == Headers.end() ? std::string() : it->second;
}

int Connect(int port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A receive that waits 30 seconds fails, which ends SendRaw's read loop instead of hanging the
  // test.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;  // the port is chosen at connect, so ports in TIME_WAIT can serve again
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the socket from here and must close it.
  return fd;
}

THttpReply SendRaw(int port, const std::string& raw, const char* from) {
  THttpReply reply;
  const int fd = Connect(port, from);
  if (fd < 0) return reply;
  // One send may take only part of the text. When the server stops reading early the loop ends,
  // but the reply is still read; MSG_NOSIGNAL keeps a closed connection from killing the process
  // with SIGPIPE.
  for (size_t sent = 0; sent < raw.size();) {
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string data;
  char buf[16384];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t end = data.find("\r\n\r\n");
  // Without a complete head the reply stays as it was made, with Status 0 and no body.
  if (end == std::string::npos) return reply;
  std::istringstream head(data.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  reply.StatusLine = line;
  // In "HTTP/1.1 302 Found" the code is the three characters from index 9, so the line needs at
  // least 12.
  if (line.size() >= 12) reply.Status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    const std::string name = AsciiLower(line.substr(0, colon));
    // Headers keeps one value per name, so a second cookie would overwrite the first there.
    if (name == "set-cookie") reply.SetCookies.push_back(Trim(value));
    reply.Headers[name] = Trim(value);
  }
  reply.Body = data.substr(end + 4);
  return reply;
}

THttpReply Get(int port, const std::string& target) {
  return SendRaw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

THttpReply Post(int port, const std::string& target, const std::string& body,
                const std::string& extraHeaders) {
  // The blank line follows extraHeaders directly, so each line in it must end with CR LF.
  return SendRaw(port, "POST " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body);
}

int FreePort() {
  // Free on every address of both families (a site listens on all of them
  // by default): the kernel's choice for a dual-stack socket.
  if (const int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0); fd6 >= 0) {
    const int off = 0;
    ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    socklen_t size = sizeof any;
    // Port 0 lets the kernel choose, and getsockname tells which port it took. Nothing holds the
    // port once the socket is closed.
    const bool bound = ::bind(fd6, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                       ::getsockname(fd6, reinterpret_cast<sockaddr*>(&any), &size) == 0;
    ::close(fd6);
    if (bound) return ntohs(any.sin6_port);
  }
  // Reached when there is no IPv6 socket or its bind failed: the same on IPv4 loopback alone.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

THttpReply TBrowser::Send(const std::string& method, const std::string& target,
                          const std::string& body) {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: a\r\n";
  std::string cookies;
  for (const auto& [name, value] : Cookies)
    cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
  if (!cookies.empty()) raw += "Cookie: " + cookies + "\r\n";
  raw += ExtraHeaders;
  if (method == "POST")
    raw += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n";
  THttpReply r = SendRaw(Port, raw + "\r\n" + body, From);
  for (const std::string& set : r.SetCookies) {
    // For "a=1; Path=/" eq is 1 and end is 3, which stores "1" under "a". Without a ";" end is
    // npos and the value runs to the end. Attributes are not looked at.
    const size_t eq = set.find('='), end = set.find(';');
    if (eq != std::string::npos && eq < end)
      Cookies[set.substr(0, eq)] = set.substr(eq + 1, end - eq - 1);
  }
  return r;
}

std::string TBrowser::Session() const {
  const auto it = Cookies.find("IDHTTPSESSIONID");
  return it == Cookies.end() ? std::string() : it->second;
}

TTricklers::~TTricklers() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

int TTricklers::Refresh(bool trickle) {
  int dropped = 0;
  for (int& fd : fds_) {
    char c;
    // A receive of 0 means the host has closed; an open, silent connection gives -1 at once
    // because of MSG_DONTWAIT.
    if (fd >= 0 && (::recv(fd, &c, 1, MSG_DONTWAIT) == 0 ||
                    (trickle && ::send(fd, "X: 1\r\n", 6, MSG_NOSIGNAL) < 0))) {
      ::close(fd);
      fd = -1;
      ++dropped;
    }
    if (fd < 0) {
      // If this fails the slot stays -1 and is tried again at the next call, without being counted
      // as dropped.
      fd = Connect(port_, from_);
      if (fd >= 0 && trickle) ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
    }
  }
  return dropped;
}

}  // namespace quorin::test
