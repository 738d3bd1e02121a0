// What an API handler of the administration works with: the program, the
// request with the numbers its path held, the reply, and the ways to answer
// (JSON, an error with its Chinese message) and to note a change in the
// audit log. Used on a handler thread under the administration's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "http/HttpTypes.h"

namespace quorin {

class TProgram;

struct TAdminCall {
  TProgram& Program;
  TRequest& Request;
  TReply& Reply;
  std::vector<int64_t> Ids;  // the numbers of the path, in order
  std::string Admin;         // the administrator's name

  int64_t Id(size_t i = 0) const { return Ids.at(i); }
  // The query parameter, "" when absent.
  std::string Param(const std::string& name) const;
  // The body, as sent (empty when it went to a file).
  const std::string& Body() const;
  // The body's file, when the host wrote it to one (uploads); else null.
  const TBodyFile* BodyFile() const;

  // Answers with this JSON text and status.
  void Json(const std::string& json, int status = 200);
  void Json(const TJsonWriter& json, int status = 200) { Json(json.Text(), status); }
  // Answers {"error": message} with the status.
  void Error(int status, const std::string& message);
  // The body as a flat JSON object; nothing (the reply set: 415 for another
  // type, 400 for a body that does not read) when it is not one.
  std::optional<TJsonObject> JsonBody();
  // Writes one entry of the audit log: this administrator, now, the
  // client's address.
  void Audit(const std::string& action, const std::string& detail);
};

// The Content-Disposition of a poll's download (`kind` "attachment" or
// "inline"): named after the poll (PollFileName) + `extension` for browsers
// that read RFC 6266's filename*, "Poll_N" + `extension` for those that do
// not.
std::string DownloadDisposition(const std::string& title, int64_t pollId,
                                std::string_view extension, std::string_view kind = "attachment");

// The rows of a page of the API's lists.
inline constexpr int64_t AdminPageSize = 20;

// A list's "page" parameter as a page number from 1 to `lastPage` (1 when
// absent or not a number); `lastPage` of at most MaxPageFor(pageSize), so
// that (page - 1) * pageSize and the row after it never overflow.
int64_t PageNumber(std::string_view text, int64_t lastPage);
constexpr int64_t MaxPageFor(int64_t pageSize) {
  return INT64_MAX / (pageSize + 1) - 1;
}
// The last page of `total` rows, pageSize a page (1 for none).
int64_t LastPage(int64_t total, int64_t pageSize);

// Reading fields of a request object. Each gives nothing when the field is
// absent; `bad` is set when it is there with the wrong type or range.
std::optional<std::string> TextField(const TJsonObject& o, const char* name, bool& bad);
std::optional<int64_t> IntegerField(const TJsonObject& o, const char* name, int64_t min,
                                    int64_t max, bool& bad);
// true/false, or 1/0.
std::optional<bool> FlagField(const TJsonObject& o, const char* name, bool& bad);

}  // namespace quorin
