/*
 * Writes a poll's ranking, and on request its voters, as CSV to a stream, a file or standard
 * output. ExportPollResult opens the database, lets WritePollResultCsv fill a buffer and only then
 * writes it out, so a missing poll is reported before an existing file is truncated. Exceptions
 * end there as a message and exit code 1.
 */
#include "ResultExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>

#include "core/DateTime.h"
#include "core/Passphrase.h"
#include "data/DBQuorin.h"
#include "program/VoteLocation.h"

namespace quorin {

namespace {

constexpr const char* kBom = "\xEF\xBB\xBF";

void Line(std::ostream& out, std::initializer_list<std::string> fields) {
  bool first = true;
  for (const std::string& f : fields) {
    if (!first) out << ',';
    out << CsvField(f);
    first = false;
  }
  out << "\r\n";
}

}  // namespace

std::string SharePercent(int64_t votes, int64_t total) {
  if (total <= 0) return {};
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(2);
  s << static_cast<double>(votes) / static_cast<double>(total) * 100;
  std::string share = s.str();
  while (share.back() == '0') share.pop_back();
  if (share.back() == '.') share.pop_back();
  return share + "%";
}

bool WriteOwnerOnlyFile(const std::filesystem::path& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open applies only to a file it creates; an existing file would keep its
  // wider permissions without this call.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from what was accepted.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close stands first so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

std::string CsvField(const std::string& text) {
  // Spreadsheets read a cell with such a first character as a formula; the apostrophe makes it
  // text. It is added before quoting, so =1,2 ends up as "'=1,2".
  const bool formula =
      !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  const std::string cell = formula ? "'" + text : text;
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

bool WritePollResultCsv(TDBQuorin& db, int32_t pollId, bool withVotes, std::ostream& out,
                        std::string& error) {
  TPoll poll;
  db.ReadPoll(pollId, stByVotes, poll);
  if (poll.PollID == 0) {
    error = "投票不存在：" + std::to_string(pollId);
    return false;
  }
  out << kBom;
  Line(out, {"名次", "名称", "票数", "比例"});
  int rank = 0;
  for (const TVoteOrder& o : poll.VoteOrder) {
    // Index is a position in Targets, not a target number.
    const TPollTarget& t = poll.Targets[static_cast<size_t>(o.Index)];
    Line(out, {std::to_string(++rank), t.Name, std::to_string(t.VoteCount),
               SharePercent(t.VoteCount, poll.VoteCount)});
  }
  if (!withVotes) return true;
  out << "\r\n";
  Line(out, {"投票对象", "投票人", "IP地址", "投票时间"});
  for (const TVoteOrder& o : poll.VoteOrder) {
    const TPollTarget& t = poll.Targets[static_cast<size_t>(o.Index)];
    for (const TVoterRow& v : db.ReadVoters(pollId, t.TargetID))
      Line(out, {t.Name, v.Name.empty() ? v.UserName : v.Name, "***.***.***.***",
                 FormatDateTime(v.CreateDate)});
  }
  return true;
}

int ExportPollResult(const std::filesystem::path& home,
                     const std::optional<std::filesystem::path>& passphraseFile, int32_t pollId,
                     const std::filesystem::path& file) {
  try {
    const std::string database = VoteDatabaseLocation(home);
    if (!IsDatabaseUrl(database) && !std::filesystem::is_regular_file(database))
      throw std::runtime_error("没有投票数据库：" + database);
    std::string passphrase = LoadPassphrase(passphraseFile);
    TDBQuorin db(database, 1000, "", passphrase);
    // Wiped as soon as the database object has been built with it.
    WipeSecret(passphrase);
    std::ostringstream csv;
    std::string error;
    if (!WritePollResultCsv(db, pollId, true, csv, error)) throw std::runtime_error(error);
    if (file.empty()) {
      std::cout << csv.str() << std::flush;
      return 0;
    }
    if (!WriteOwnerOnlyFile(file, csv.str()))
      throw std::runtime_error("无法写入文件：" + file.string());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
