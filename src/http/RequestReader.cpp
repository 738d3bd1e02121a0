#include "RequestReader.h"

// clang-format off
#include <utility>  // before Boost, which uses std::exchange without it
// clang-format on
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>

#include "core/RandomId.h"
#include "core/Text.h"

namespace quorin {

namespace http = boost::beast::http;

namespace {

// What the parser lets through but a sound request never has: a target with
// control bytes (a raw NUL would reach pages and logs), and a
// Transfer-Encoding other than plain "chunked" ("chunked, gzip", "xchunked":
// the parser would read the body as if none were given, while a proxy in
// front may have read it otherwise).
bool HeadIsSound(const http::request<http::string_body>& head) {
  for (const char c : head.target())
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  std::string codings;
  for (const auto& field : head)
    if (field.name() == http::field::transfer_encoding) {
      if (!codings.empty()) codings += ',';
      codings += std::string_view(field.value().data(), field.value().size());
    }
  return codings.empty() || EqualsNoCase(Trim(codings), "chunked");
}

// Adds a repeated header's value to what came before it.
void Join(std::string& joined, std::string_view value) {
  if (!joined.empty()) joined += ',';
  joined += value;
}

// The head's fields as a request holds them.
void ReadHead(const http::request<http::string_body>& message, TRawRequest& r) {
  r.Method = std::string(message.method_string());
  r.Target = std::string(message.target());
  r.Version = message.version() == 10 ? 10 : 11;
  r.KeepAlive = message.keep_alive();
  for (const auto& field : message) {
    const std::string_view value(field.value().data(), field.value().size());
    switch (field.name()) {
      case http::field::content_type:
        r.ContentType = std::string(value);
        break;
      case http::field::cookie:
        if (!r.Cookie.empty()) r.Cookie += "; ";
        r.Cookie += value;
        break;
      case http::field::range:
        r.Range = std::string(value);
        break;
      case http::field::host:
        r.Host = std::string(value);
        break;
      case http::field::origin:
        r.Origin = std::string(value);
        break;
      case http::field::referer:
        r.Referer = std::string(value);
        break;
      case http::field::user_agent:
        r.UserAgent = std::string(value);
        break;
      case http::field::forwarded:
        Join(r.Forwarded, value);
        break;
      default: {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        if (EqualsNoCase(name, "X-Forwarded-For"))
          Join(r.ForwardedFor, value);
        else if (EqualsNoCase(name, "X-Forwarded-Proto"))
          Join(r.ForwardedProto, value);
        else if (EqualsNoCase(name, "X-CSRF-Token"))
          r.CsrfToken = std::string(value);
        else if (EqualsNoCase(name, "Last-Event-ID"))
          r.LastEventId = std::string(value.substr(0, 64));
        break;
      }
    }
  }
}

}  // namespace

TBodyFile::~TBodyFile() {
  std::error_code ec;
  std::filesystem::remove(Path, ec);  // nothing when it was moved away
}

struct TRequestReader::TImpl {
  http::request_parser<http::string_body> parser;
};

TRequestReader::TRequestReader(size_t bodyLimit, TBodyLimit judge)
    : bodyLimit_(bodyLimit), judge_(std::move(judge)) {
  Restart();
}

TRequestReader::TState TRequestReader::Restart() {
  DropFile();
  impl_ = std::make_unique<TImpl>();
  impl_->parser.header_limit(static_cast<std::uint32_t>(MaxHeadBytes));
  impl_->parser.body_limit(bodyLimit_);
  // With a judge the parser stops after the head, so the body's limit is
  // set before any of the body is taken.
  impl_->parser.eager(!judge_);
  state_ = TState::NeedMore;
  errorStatus_ = 0;
  continueAsked_ = continueTaken_ = false;
  untouched_ = true;
  if (pending_.empty()) return state_;
  return Feed(std::exchange(pending_, {}));
}

TRequestReader::~TRequestReader() {
  DropFile();
}

void TRequestReader::DropFile() {
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  file_.reset();  // removes it, unless a request holds it
  fileLeft_ = 0;
}

TRequestReader::TState TRequestReader::Feed(std::string_view bytes) {
  if (state_ != TState::NeedMore) return state_;
  if (!bytes.empty()) untouched_ = false;
  pending_.append(bytes);
  if (fileFd_ >= 0) return FeedFile();
  auto& parser = impl_->parser;
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    const size_t used = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    pending_.erase(0, used);
    if (ec == http::error::need_more) break;
    if (ec) {
      state_ = TState::Failed;
      errorStatus_ = ec == http::error::body_limit ? 413 : 400;
      return state_;
    }
    if (parser.is_header_done() && !continueAsked_) {
      if (!HeadIsSound(parser.get())) {
        state_ = TState::Failed;
        errorStatus_ = 400;
        return state_;
      }
      continueAsked_ = true;
      if (judge_ && !JudgeBody()) return state_;
      if (fileFd_ >= 0) {  // the body is ours to take, not the parser's
        const auto expect = parser.get()[http::field::expect];
        continueTaken_ =
            !EqualsNoCase(std::string_view(expect.data(), expect.size()), "100-continue");
        return FeedFile();
      }
      const auto expect = parser.get()[http::field::expect];
      continueTaken_ =
          !EqualsNoCase(std::string_view(expect.data(), expect.size()), "100-continue");
    }
    if (used == 0) break;
  }
  // A head that never ends is refused once it passes the limit.
  if (!parser.is_header_done() && pending_.size() > MaxHeadBytes) {
    state_ = TState::Failed;
    errorStatus_ = 400;
    return state_;
  }
  if (parser.is_done()) state_ = TState::Complete;
  return state_;
}

bool TRequestReader::JudgeBody() {
  auto& parser = impl_->parser;
  TRawRequest head;
  ReadHead(parser.get(), head);
  const TBodyPlan plan = judge_(head);
  const size_t limit = std::min(plan.Limit, bodyLimit_);
  const auto length = parser.content_length();
  const auto fail = [this](int status) {
    state_ = TState::Failed;
    errorStatus_ = status;
    return false;
  };
  if (length && *length > limit) return fail(413);
  if (!plan.Folder.empty()) {
    if (!length) return fail(411);
    // Owner-only, a name nobody can guess or take first.
    auto file = std::make_shared<TBodyFile>(plan.Folder / (".body-" + NewRandomId()));
    fileFd_ = ::open(file->Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fileFd_ < 0) return fail(500);
    file_ = std::move(file);
    fileLeft_ = *length;
    return true;
  }
  parser.body_limit(limit);  // chunks are counted as they come
  parser.eager(true);
  return true;
}

TRequestReader::TState TRequestReader::FeedFile() {
  const size_t take = static_cast<size_t>(std::min<uint64_t>(fileLeft_, pending_.size()));
  for (size_t written = 0; written < take;) {
    const ssize_t n = ::write(fileFd_, pending_.data() + written, take - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      DropFile();
      state_ = TState::Failed;
      errorStatus_ = 500;  // the disk is full or broken: the client is told
      return state_;
    }
    written += static_cast<size_t>(n);
  }
  pending_.erase(0, take);  // what follows is the next request's
  fileLeft_ -= take;
  file_->Size += take;
  if (fileLeft_ == 0) {
    ::close(fileFd_);
    fileFd_ = -1;
    state_ = TState::Complete;
  }
  return state_;
}

bool TRequestReader::TakeContinueRequest() {
  if (!continueAsked_ || continueTaken_ || state_ != TState::NeedMore) return false;
  continueTaken_ = true;
  return true;
}

TRawRequest TRequestReader::Take() {
  TRawRequest r;
  if (state_ != TState::Complete) return r;
  auto& message = impl_->parser.get();
  ReadHead(message, r);
  if (file_) {
    r.BodyFile = std::move(file_);
    return r;
  }
  r.Body = std::move(message.body());
  return r;
}

}  // namespace quorin
