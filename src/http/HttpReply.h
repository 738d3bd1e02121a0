// The bytes of an HTTP reply head, and the byte range a client asks for.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// "OK", "Found", "Bad Request", ... for the statuses the host sends.
std::string_view ReasonPhrase(int status);

// An HTTP date: "Tue, 15 Dec 2026 15:04:30 GMT".
std::string HttpDate(std::time_t t);

// "HTTP/1.x status reason", the headers in order, and the empty line.
// version: 10 answers "HTTP/1.0", anything else "HTTP/1.1".
std::string FormatHead(int version, int status, const THeaders& headers);

struct TByteRange {
  uint64_t First = 0;
  uint64_t Last = 0;  // inclusive
};

enum class TRangeRequest { Whole, Part, Unsatisfiable };

// What a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") asks of a file
// of `size` bytes. Whole: no header, another unit, several ranges or a
// malformed one (the whole file is sent); Part: `range` is set; a range
// beyond the end: Unsatisfiable.
TRangeRequest ParseRange(std::string_view header, uint64_t size, TByteRange& range);

}  // namespace quorin
