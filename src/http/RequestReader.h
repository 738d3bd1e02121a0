// Reads one HTTP/1.x request from the bytes a client sends, as they arrive
// (Boost.Beast's parser underneath), within the host's limits: a head of at
// most MaxHeadBytes, a body of at most MaxBodyBytes (by Content-Length or in
// chunks). What follows the request is kept for the next one (Restart) on a
// connection that stays open.
//
// Outcomes: NeedMore (feed more bytes), Complete (Take the request), or
// Failed with the status to answer: 400 for a request that is not HTTP or
// breaks its framing (a bad method, target, version, header, length or
// chunk; a target with control bytes; a Transfer-Encoding other than
// "chunked"; a head too large), 413 for a body over the limit, 411 for a
// body to go to a file without a Content-Length.
//
// Not thread-safe: one reader per connection, used on one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

// A request body written to a file as it arrived (never held whole in
// memory); the file is removed with its last holder unless it was moved
// away. Only a judge sends a body here (TRequestReader::TBodyPlan).
struct TBodyFile {
  std::filesystem::path Path;
  uint64_t Size = 0;
  explicit TBodyFile(std::filesystem::path path) : Path(std::move(path)) {}
  ~TBodyFile();
  TBodyFile(const TBodyFile&) = delete;
  TBodyFile& operator=(const TBodyFile&) = delete;
};

// A request as read, before decoding.
struct TRawRequest {
  std::string Method;  // as sent ("GET", "POST", ...)
  std::string Target;  // "/path?query", undecoded
  int Version = 11;    // 10 for HTTP/1.0, 11 otherwise
  std::string ContentType;
  std::string Cookie;     // the Cookie header(s), joined by "; "
  std::string Range;      // the Range header, or ""
  std::string Host;       // the Host header, or ""
  std::string Origin;     // the Origin header, or ""
  std::string Referer;    // the Referer header, or ""
  std::string UserAgent;  // the User-Agent header, or ""
  // What proxies say (ClientAddress.h), repeated headers joined by ",".
  std::string ForwardedFor;    // X-Forwarded-For
  std::string Forwarded;       // Forwarded
  std::string ForwardedProto;  // X-Forwarded-Proto
  // Whether the client asks to keep the connection (HTTP/1.1 unless it
  // says "Connection: close"; HTTP/1.0 only with "Connection: keep-alive").
  bool KeepAlive = false;
  std::string CsrfToken;  // X-CSRF-Token (the administration's requests)
  // Last-Event-ID (an event stream's client coming back), its first 64 bytes.
  std::string LastEventId;
  // Set by the connection: when the request had arrived whole (the
  // epoch when not set: tests, the fuzzer).
  std::chrono::steady_clock::time_point Arrived{};
  // Set by the connection, not read: the request came over TLS.
  bool OverTls = false;
  // Set by the connection, not read: it began with a PROXY protocol
  // header, which alone says who the client is (the address the host is
  // given); what the request's own headers say of it is not believed.
  bool ViaProxyHeader = false;
  // Set by the connection: that header named no client (v1 UNKNOWN, v2
  // LOCAL): the proxy's own connection, for its health checks.
  bool ProxyOwnConnection = false;
  std::string Body;
  // The body, when the reader wrote it to a file instead (Body is empty).
  std::shared_ptr<TBodyFile> BodyFile;
};

class TRequestReader {
 public:
  static constexpr size_t MaxHeadBytes = 16 * 1024;
  static constexpr size_t MaxBodyBytes = 64 * 1024;

  enum class TState { NeedMore, Complete, Failed };

  // What a judge decides from a request's head (Body empty): the largest
  // body taken (a body over it fails with 413 before it is read) and, for
  // a body to go to a file as it arrives, the folder of that file (it then
  // needs a Content-Length: 411 otherwise).
  struct TBodyPlan {
    size_t Limit = MaxBodyBytes;
    std::filesystem::path Folder;
  };
  using TBodyLimit = std::function<TBodyPlan(const TRawRequest& head)>;

  // bodyLimit: the largest body taken (MaxBodyBytes for the site); with
  // `judge`, each request's limit is the smaller of the two.
  explicit TRequestReader(size_t bodyLimit = MaxBodyBytes, TBodyLimit judge = {});
  ~TRequestReader();
  TRequestReader(const TRequestReader&) = delete;
  TRequestReader& operator=(const TRequestReader&) = delete;

  // Takes the next bytes of the connection.
  TState Feed(std::string_view bytes);
  TState State() const { return state_; }
  // Failed: the status to answer (400, 411 or 413).
  int ErrorStatus() const { return errorStatus_; }
  // Whether the client waits for "100 Continue" before it sends the body;
  // true once, when the head is read (the caller answers it).
  bool TakeContinueRequest();
  // Complete: the request (once).
  TRawRequest Take();
  // Starts on the next request of the connection with the bytes that
  // followed the last one; returns the state they give (NeedMore when none).
  TState Restart();
  // Whether no byte of a request has arrived since the start or Restart.
  bool Untouched() const { return untouched_; }

 private:
  // The head is read: sets the body's limit; false (Failed, 413) when the
  // announced length is over it.
  bool JudgeBody();
  // Bytes of a body going to its file; the state they leave.
  TState FeedFile();
  // Ends the body file under way, if any (removed unless taken).
  void DropFile();
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
  const size_t bodyLimit_;
  const TBodyLimit judge_;
  std::string pending_;  // bytes the parser has not consumed yet
  TState state_ = TState::NeedMore;
  int errorStatus_ = 0;
  bool continueAsked_ = false, continueTaken_ = false;
  bool untouched_ = true;
  // A body going to a file: the file, its descriptor, what is still to come.
  std::shared_ptr<TBodyFile> file_;
  int fileFd_ = -1;
  uint64_t fileLeft_ = 0;
};

}  // namespace quorin
