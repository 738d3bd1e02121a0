/*
 * Checks and converts a parsed request for the site, then turns the site's answer into a formatted
 * head plus one source of body bytes: an owned string, a shared string, a stream or an open file.
 * DecodeRequest comes first and may itself produce the answer; otherwise EncodeReply builds it
 * from the reply and the same raw request. AdjustHead then edits the finished head as text, so it
 * relies on the exact header line CommonHeaders puts there. The functions keep no state between
 * calls, and the descriptor EncodeFile opens passes to THttpOutgoing, whose destructor closes it.
 */
#include "HttpCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "UrlCodec.h"
#include "core/Text.h"

namespace quorin {

// The source's fd becomes -1, so its destructor doesn't close the file now owned here. Its offset
// and length may keep their old values, since they mean nothing without a file.
THttpOutgoing::THttpOutgoing(THttpOutgoing&& other) noexcept
    : head(std::move(other.head)),
      body(std::move(other.body)),
      shared(std::move(other.shared)),
      stream(std::move(other.stream)),
      fd(std::exchange(other.fd, -1)),
      offset(other.offset),
      length(other.length) {}

THttpOutgoing& THttpOutgoing::operator=(THttpOutgoing&& other) noexcept {
  // Without this test, a self-assignment would close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    head = std::move(other.head);
    body = std::move(other.body);
    shared = std::move(other.shared);
    stream = std::move(other.stream);
    fd = std::exchange(other.fd, -1);
    offset = other.offset;
    length = other.length;
  }
  return *this;
}

THttpOutgoing::~THttpOutgoing() {
  // 0 is a valid descriptor, so only negative values mean no file.
  if (fd >= 0) ::close(fd);
  // A stream no connection took (its client went first) ends here.
  if (stream) stream->Detach();
}

std::string ContentTypeOf(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".htm", "text/html"},
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".txt", "text/plain"},
      {".xml", "text/xml"},
      {".gif", "image/gif"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".bmp", "image/bmp"},
      {".ico", "image/x-icon"},
      {".swf", "application/x-shockwave-flash"},
      {".wmv", "video/x-ms-wmv"},
      {".wma", "audio/x-ms-wma"},
      {".asf", "video/x-ms-asf"},
      {".avi", "video/x-msvideo"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".rm", "application/vnd.rn-realmedia"},
      {".rmvb", "application/vnd.rn-realmedia-vbr"},
      {".ra", "audio/x-pn-realaudio"},
      {".doc", "application/msword"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"}};
  // The site's script file "inc" has no extension; replies say nosniff, so
  // a browser runs it only when it is named as a script.
  if (file.filename() == "inc") return "application/javascript";
  // The table's keys are lower case with their dot, so ".JPG" is looked up as ".jpg" and gives
  // "image/jpeg".
  auto it = kTypes.find(AsciiLower(file.extension().string()));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

THeaders CommonHeaders(std::time_t now) {
  // AdjustHead searches for the exact text "Connection: Close" between line ends. Changing its
  // spelling or case here would leave kept connections announced as closing.
  return {{"Date", HttpDate(now)},
          {"Connection", "Close"},
          {"Server", HttpServerName},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "SAMEORIGIN"}};
}

std::string EmptyReply(int version, int status, std::time_t now) {
  THeaders h = CommonHeaders(now);
  h.emplace_back("Content-Length", "0");
  return FormatHead(version, status, h);
}

namespace {

// The host and port an address or Host header names ("h", "h:p", "[v6]:p"),
// the port defaulted; lower case.
std::string Authority(std::string_view hostPort, std::string_view defaultPort) {
  // A colon counts as a port separator only after the closing bracket of an IPv6 address. With
  // default port 80, "[::1]" has its last colon at 2, before the bracket at 4, and becomes
  // "[::1]:80"; "[::1]:8080" has one at 5 and stays as it is.
  std::string a = AsciiLower(Trim(hostPort));
  const size_t bracket = a.rfind(']');
  const size_t colon = a.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket))
    a += ":" + std::string(defaultPort);
  return a;
}

}  // namespace

bool IsCrossSite(const TRawRequest& raw) {
  const std::string& from = !raw.Origin.empty() ? raw.Origin : raw.Referer;
  if (from.empty()) return false;         // not a browser's, or one that says nothing
  if (Trim(from) == "null") return true;  // a sandboxed frame, a data: page
  if (raw.Host.empty()) return false;     // nothing to compare with (HTTP/1.0)
  const size_t scheme = from.find("://");
  if (scheme == std::string::npos) return true;  // no origin a browser sends
  const std::string name = AsciiLower(from.substr(0, scheme));
  const std::string_view port = name == "https" ? "443" : "80";
  const size_t start = scheme + 3;
  const size_t end = from.find_first_of("/?#", start);
  const std::string_view source =
      std::string_view(from).substr(start, end == std::string::npos ? end : end - start);
  return Authority(source, port) != Authority(raw.Host, port);
}

bool DecodeRequest(const TRawRequest& raw, const std::string& address, TRequest& request,
                   THttpOutgoing& out, std::time_t now, bool putAndDelete) {
  const std::string& method = raw.Method;
  if (method != "GET" && method != "POST" && method != "HEAD" &&
      !(putAndDelete && (method == "PUT" || method == "DELETE"))) {
    out.head = EmptyReply(raw.Version, 200, now);
    return false;
  }
  request.Method = method;
  // Matched as a prefix, because the type may be followed by a parameter such as ";
  // charset=utf-8". For other bodies an empty view is passed below, so their bytes are not parsed
  // as parameters.
  const bool formBody =
      method == "POST" &&
      AsciiLower(raw.ContentType).rfind("application/x-www-form-urlencoded", 0) == 0;
  ParseRequestTarget(raw.Target, formBody ? std::string_view(raw.Body) : std::string_view(),
                     request);
  // Form and query parameters count together: 1000 pass, 1001 are refused. By then the request is
  // already partly filled, so a caller must go by the result, not by its contents.
  if (request.Params.Items().size() > MaxRequestParams) {
    out.head = EmptyReply(raw.Version, 400, now);
    return false;
  }
  request.ClientAddress = address;
  request.Cookies = raw.Cookie;
  request.CrossSite = IsCrossSite(raw);
  return true;
}

namespace {

// The file part of a reply: its headers, status and the part to send.
void EncodeFile(const TRawRequest& raw, const TReply& reply, bool head, int& status, THeaders& h,
                THttpOutgoing& out) {
  const int fd = ::open(reply.File.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is read straight after the failed open, before another call can change it. Other
  // failures go on with size 0 and keep the reply's status unless a range changes it.
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    // Out of descriptors: a moment later there are some again.
    status = 503;
    h.emplace_back("Retry-After", "1");
    h.emplace_back("Content-Length", "0");
    return;
  }
  struct stat st {};
  const uint64_t size = fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  h.emplace_back("Content-Type", ContentTypeOf(reply.File));
  h.emplace_back("Content-Disposition",
                 reply.ContentDisposition.empty() ? "inline" : reply.ContentDisposition);
  h.emplace_back("Accept-Ranges", "bytes");
  // The size is unsigned: taking 1 from an empty file's 0 would wrap to a huge last position.
  TByteRange range{0, size ? size - 1 : 0};
  const TRangeRequest asked =
      raw.Range.empty() ? TRangeRequest::Whole : ParseRange(raw.Range, size, range);
  uint64_t length = size;
  // Both ends of a range are inclusive, hence the + 1: bytes 200 to 299 of a 1000-byte file give
  // length 100 and "bytes 200-299/1000".
  if (asked == TRangeRequest::Part) {
    status = 206;
    length = range.Last - range.First + 1;
    h.emplace_back("Content-Range", "bytes " + std::to_string(range.First) + "-" +
                                        std::to_string(range.Last) + "/" + std::to_string(size));
  } else if (asked == TRangeRequest::Unsatisfiable) {
    status = 416;
    length = 0;
    h.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  }
  h.emplace_back("Content-Length", std::to_string(length));
  // Ownership passes to `out` only when there are bytes to send. For HEAD, an empty file or a 416
  // the descriptor is closed here, as nothing else would hold it.
  if (fd >= 0 && !head && length > 0) {
    out.fd = fd;
    out.offset = asked == TRangeRequest::Part ? range.First : 0;
    out.length = length;
  } else if (fd >= 0) {
    ::close(fd);
  }
}

}  // namespace

THttpOutgoing EncodeReply(const TRawRequest& raw, TReply& reply, std::time_t now, bool secure,
                          const TTextEncoding& text) {
  THttpOutgoing out;
  THeaders h = CommonHeaders(now);
  const std::string attributes =
      std::string("; path=/; HttpOnly; SameSite=Lax") + (secure ? "; Secure" : "");
  // The attributes are appended as plain text, so a reply's cookie needs to hold just its name and
  // value.
  for (const std::string& cookie : reply.Cookies) h.emplace_back("Set-Cookie", cookie + attributes);
  const std::string textType = ";charset=" + text.Charset;
  h.insert(h.end(), reply.Headers.begin(), reply.Headers.end());
  const bool head = raw.Method == "HEAD";
  int status = reply.Status;
  // The first matching case wins: a redirect drops any file or text also set, and a file goes
  // before text. A HEAD request skips the stream case, leaves the stream with the reply and is
  // answered by whichever later case fits.
  if (!reply.Location.empty()) {
    h.emplace_back("Location", reply.Location);
    h.emplace_back("Content-Length", "0");
  } else if (reply.Stream && !head) {
    // No length: the body ends with the connection. A proxy must pass each
    // event on as it comes (nginx: X-Accel-Buffering).
    h.emplace_back("Content-Type", "text/event-stream; charset=utf-8");
    h.emplace_back("Cache-Control", "no-cache");
    h.emplace_back("X-Accel-Buffering", "no");
    out.body = std::move(reply.Text);
    out.stream = std::move(reply.Stream);
  } else if (!reply.File.empty()) {
    EncodeFile(raw, reply, head, status, h, out);
  } else if (reply.Encoded && !reply.Encoded->empty()) {
    h.emplace_back("Content-Type", reply.ContentType + textType);
    // The length is taken before the pointer is moved away. For HEAD the pointer stays in the
    // reply, and only the length is told.
    h.emplace_back("Content-Length", std::to_string(reply.Encoded->size()));
    if (!head) out.shared = std::move(reply.Encoded);
  } else if (!reply.Text.empty() && reply.TextAsIs) {
    out.body = std::move(reply.Text);
    h.emplace_back("Content-Type", reply.ContentType);
    h.emplace_back("Content-Length", std::to_string(out.body.size()));
  } else if (!reply.Text.empty()) {
    // Encoding comes before the length is taken, since it can change the byte count: a Chinese
    // character of 3 bytes in UTF-8 takes 2 in GB18030. A 500 message is left unencoded, and its
    // type names no charset.
    const bool encode = reply.Status != 500 && text.Encode;
    out.body = encode ? text.Encode(reply.Text) : std::move(reply.Text);
    h.emplace_back("Content-Type",
                   reply.Status == 500 ? "text/plain" : reply.ContentType + textType);
    h.emplace_back("Content-Length", std::to_string(out.body.size()));
  } else {
    h.emplace_back("Content-Length", "0");
  }
  // Text is dropped only now, after its encoded length has gone into the headers. Files and shared
  // bytes were already held back for HEAD in their own cases.
  if (head) out.body.clear();
  out.head = FormatHead(raw.Version, status, h);
  return out;
}

void AdjustHead(std::string& head, bool keepAlive, int64_t hstsSeconds) {
  // The line ends on both sides make this match a whole header line, not part of another header's
  // value. The first match is replaced, and the common headers stand before the reply's own.
  static constexpr std::string_view Close = "\r\nConnection: Close\r\n";
  if (keepAlive)
    if (const size_t at = head.find(Close); at != std::string::npos)
      head.replace(at, Close.size(), "\r\nConnection: keep-alive\r\n");
  // A head ends with an empty line, so inserting before its last two bytes puts the new header
  // after the last one and keeps that line at the end.
  if (hstsSeconds > 0 && head.size() >= 2)
    head.insert(head.size() - 2,
                "Strict-Transport-Security: max-age=" + std::to_string(hstsSeconds) + "\r\n");
}

std::string HttpsRedirectReply(const TRawRequest& raw, int tlsPort, std::time_t now) {
  // The port is cut by the same bracket rule as in Authority: "a.example:8080" becomes
  // "a.example", while "[::1]" stays whole. A Host of just ":80" ends up empty and gets the 400.
  std::string host = Trim(raw.Host);
  const size_t bracket = host.rfind(']');
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
    host.erase(colon);
  if (host.empty()) return EmptyReply(raw.Version, 400, now);
  THeaders h = CommonHeaders(now);
  h.emplace_back("Location", "https://" + host +
                                 (tlsPort == 443 ? "" : ":" + std::to_string(tlsPort)) +
                                 (raw.Target.empty() || raw.Target[0] != '/' ? "/" : raw.Target));
  h.emplace_back("Content-Length", "0");
  return FormatHead(raw.Version, 301, h);
}

}  // namespace quorin
