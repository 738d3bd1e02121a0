/*
 * Keeps signed heads as lines of JSON, appended one at a time and read back filtered by poll.
 */
#include "LogWitness.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "LogJson.h"
#include "core/Log.h"

namespace quorin {

bool TLogWitness::Append(const TLogHeadRow& head) const noexcept {
  const std::string line = HeadJson(head) + "\n";
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // A short write counts as a failure too, since part of a line is no usable head.
  const bool written =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written) Log("The ballot log's witness file cannot be written: " + file_.string());
  return written;
}

std::vector<TLogHeadRow> TLogWitness::Read(const std::filesystem::path& file, int32_t pollId) {
  std::vector<TLogHeadRow> heads;
  std::ifstream in(file);
  // Reused across lines: it is pushed only after a successful parse, which sets all the fields the
  // JSON carries.
  TLogHeadRow head;
  for (std::string line; std::getline(in, line);)
    if (ParseHeadJson(line, head) && head.PollID == pollId) heads.push_back(head);
  return heads;
}

}  // namespace quorin
