/*
 * Builds the status line, headers and date of a reply as text, and turns a Range header into
 * inclusive byte offsets. FormatHead takes its phrase from ReasonPhrase; ParseRange reads its
 * numbers through Number, and writes its range only when it returns Part.
 */
#include "HttpReply.h"

#include <charconv>

namespace quorin {

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 416:
      return "Requested Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fixed English names, because an HTTP date must not follow the process locale as strftime
  // would.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::string FormatHead(int version, int status, const THeaders& headers) {
  std::string head = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += ReasonPhrase(status);
  head += "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  return head + "\r\n";
}

namespace {

// A whole decimal number, the whole text; nothing for anything else.
bool Number(std::string_view s, uint64_t& n) {
  if (s.empty()) return false;
  // For an unsigned target from_chars takes no sign or space, and a value over 64 bits sets ec, so
  // both count as malformed.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

TRangeRequest ParseRange(std::string_view header, uint64_t size, TByteRange& range) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return TRangeRequest::Whole;
  const std::string_view spec = header.substr(kUnit.size());
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos)
    return TRangeRequest::Whole;
  // Split at the first dash; a second one stays in `to` and fails Number.
  const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
  uint64_t a = 0, b = 0;
  if (from.empty()) {  // the last b bytes
    if (!Number(to, b)) return TRangeRequest::Whole;
    // With size 0 ruled out here, size - 1 below cannot wrap.
    if (b == 0 || size == 0) return TRangeRequest::Unsatisfiable;
    // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" the whole file, 0 to 999.
    range = {b >= size ? 0 : size - b, size - 1};
    return TRangeRequest::Part;
  }
  if (!Number(from, a) || (!to.empty() && !Number(to, b)) || (!to.empty() && b < a))
    return TRangeRequest::Whole;
  // This also catches every empty file, as a >= 0 always holds.
  if (a >= size) return TRangeRequest::Unsatisfiable;
  // An end past the file is cut: "900-5000" of 1000 bytes gives 900 to 999.
  range = {a, to.empty() || b >= size ? size - 1 : b};
  return TRangeRequest::Part;
}

}  // namespace quorin
