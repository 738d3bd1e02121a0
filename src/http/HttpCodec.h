// The host's HTTP codec: what a request read from a client asks of the site
// (TRequest), and the bytes its reply goes out as (THttpOutgoing). No
// sockets: encoding opens the file a reply names, nothing else. Any thread.
//
// Every reply carries Date, "Connection: Close", the Server header
// "Halvorn Quorin Server", "X-Content-Type-Options: nosniff" and
// "X-Frame-Options: SAMEORIGIN", in that order. Text replies are
// "text/html" (or the reply's own type) with the charset of the site's text
// encoding (TTextEncoding: the voting site's is GB18030 named "GB2312");
// an empty text is sent with length 0; status 500 carries its message as
// "text/plain". Files are served with "Accept-Ranges: bytes"; a Range
// request gets 206 and that part, a range past the end 416. HEAD gets the
// head alone, with the length the body would have.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "HttpReply.h"
#include "HttpStream.h"
#include "HttpTypes.h"
#include "RequestReader.h"

namespace quorin {

// What one request is answered with: the head and a text body (its own, or
// shared: a cached page's bytes, sent without a copy), or a part of an open
// file. Owns the file: closed when the object goes. Move-only.
struct THttpOutgoing {
  std::string head;
  std::string body;
  std::shared_ptr<const std::string> shared;  // when set, the body
  std::shared_ptr<THttpStream> stream;        // when set, held open after the body
  int fd = -1;                                // the file to send from, or -1
  uint64_t offset = 0, length = 0;            // the part of it to send

  THttpOutgoing() = default;
  THttpOutgoing(THttpOutgoing&& other) noexcept;
  THttpOutgoing& operator=(THttpOutgoing&& other) noexcept;
  ~THttpOutgoing();
};

// How the text of replies is sent: the charset their Content-Type names and
// the encoder from UTF-8 that gives it (null: the text goes as it is).
// Chosen by the site built on the host.
struct TTextEncoding {
  std::string Charset = "utf-8";
  std::string (*Encode)(std::string_view utf8) = nullptr;
};

// The server name every reply carries.
inline constexpr const char* HttpServerName = "Halvorn Quorin Server";
// A request with more parameters than this is refused (400).
inline constexpr size_t MaxRequestParams = 1000;

// The content type of a served file, by its extension ("inc", the client
// script, is JavaScript); "application/octet-stream" when unknown.
std::string ContentTypeOf(const std::filesystem::path& file);

// The headers every reply starts with, dated `now`.
THeaders CommonHeaders(std::time_t now);

// An empty reply of that status: its head alone, with length 0.
std::string EmptyReply(int version, int status, std::time_t now);

// Whether a browser says the request comes from a page of another site:
// its Origin (else its Referer) is "null", or names another host or port
// than its Host header (ports defaulted by the origin's scheme, so a site
// behind a proxy that ends TLS still matches). A request naming neither,
// or without a Host header, is not cross-site: only browsers send them,
// and every browser does for a POST from another site.
bool IsCrossSite(const TRawRequest& raw);

// The request as the site sees it, read from `address`; its session is not
// looked up here. False, with `out` set, when the request is answered
// before the site sees it: an unknown method (an empty 200), more than
// MaxRequestParams parameters (400). A POST's form body comes before its
// query string in the parameters. putAndDelete: PUT and DELETE are known
// methods too (an API's host).
bool DecodeRequest(const TRawRequest& raw, const std::string& address, TRequest& request,
                   THttpOutgoing& out, std::time_t now, bool putAndDelete = false);

// The bytes of `reply` to the request `raw` (its version, method and Range
// decide the status line, whether a body goes and which part of a file).
// A file that cannot be opened is sent as empty, or answered 503 (with
// "Retry-After: 1") when the process is out of descriptors. Takes the
// reply's shared bytes.
// secure: the client speaks HTTPS (to a proxy in front): the cookies are
// sent with "Secure". text: how the reply's text is encoded.
THttpOutgoing EncodeReply(const TRawRequest& raw, TReply& reply, std::time_t now,
                          bool secure = false, const TTextEncoding& text = {});

// What the connection changes in a reply's head once it is encoded: with
// `keepAlive`, "Connection: Close" becomes "Connection: keep-alive"; with
// `hstsSeconds` above 0 (HTTPS replies), "Strict-Transport-Security:
// max-age=N" is added last.
void AdjustHead(std::string& head, bool keepAlive, int64_t hstsSeconds);

// The reply of the plain port when every request goes to HTTPS: 301 to the
// same host (its port replaced by `tlsPort`, left out when 443) and target;
// 400 when the request names no host.
std::string HttpsRedirectReply(const TRawRequest& raw, int tlsPort, std::time_t now);

}  // namespace quorin
