// The log's other forms: one JSON object a line that jq reads whatever the
// message holds (quotes, line feeds, NUL, bytes that are not UTF-8), and the
// systemd journal's native protocol, with the entry's priority, event and
// fields, a value with a line feed in the protocol's binary form.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "core/Log.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// What `command` prints (its standard output).
std::string Output(const std::string& command) {
  std::string out;
  // A command that cannot be started gives "", the same as one that prints nothing, so callers
  // judge by the text alone.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST(LogFormatTest, JsonLinesParseWithJqWhateverTheMessageHolds) {
  if (Output("command -v jq").empty()) GTEST_SKIP() << "no jq";
  test::TTempDir dir;
  TLogFile log(dir.Path() / "Log", "quorind");
  log.SetFormat(TLogFormat::Json, TLogTarget::Files);
  // The length 17 is given because the string would otherwise end at the NUL: 10 characters, the
  // NUL and 6 more.
  const std::string hostile[] = {
      "a \"quoted\" \\ value",   "two\nlines\r\n",          std::string("with a NUL\0inside", 17),
      "not UTF-8: \xff\xfe\xc3", "<script>和中文</script>",
  };
  // Each text goes in as the message and as a field's value, so both ways into the JSON object are
  // checked.
  for (const std::string& m : hostile)
    log.Write(TLogLevel::Warning, "test.hostile", m, {{"value", m}});
  log.Log("a plain entry");
  fs::path file;
  for (const auto& e : fs::directory_iterator(dir.Path() / "Log")) file = e.path();
  // jq prints one compact array for each object. The time differs from run to run, so it is
  // reduced to whether it has the expected form, and the lines can be compared as text.
  const std::string lines = Output(
      "jq -c '[.level, .event, .message, .fields.value, (.time | "
      "test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{2}:[0-9]{2}$\"))]' " +
      file.string());
  std::istringstream in(lines);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(in, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 6U) << lines;
  EXPECT_EQ(got[0],
            R"(["warning","test.hostile","a \"quoted\" \\ value","a \"quoted\" \\ value",true])");
  EXPECT_EQ(got[1], R"(["warning","test.hostile","two\nlines\r\n","two\nlines\r\n",true])");
  EXPECT_EQ(got[2],
            R"(["warning","test.hostile","with a NUL\u0000inside","with a NUL\u0000inside",true])");
  // Each of the three stray bytes becomes one U+FFFD (EF BF BD), also the last, which opens a
  // sequence the text never finishes.
  EXPECT_EQ(
      got[3],
      "[\"warning\",\"test.hostile\",\"not UTF-8: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",\"not "
      "UTF-8: \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\",true]");
  EXPECT_EQ(got[4],
            "[\"warning\",\"test.hostile\",\"<script>和中文</script>\",\"<script>和中文</"
            "script>\",true]");
  EXPECT_EQ(got[5], R"(["error","log","a plain entry",null,true])");
}

// The fields of one native-protocol datagram.
std::map<std::string, std::string> JournalFields(const std::string& d) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < d.size()) {
    // Whichever comes first tells the form: "=" for a value that ends at the line feed, a line
    // feed for the binary form, whose value may hold line feeds itself.
    const size_t end = d.find_first_of("=\n", at);
    const std::string name = d.substr(at, end - at);
    if (d[end] == '=') {
      const size_t line = d.find('\n', end);
      fields[name] = d.substr(end + 1, line - end - 1);
      at = line + 1;
    } else {
      uint64_t size = 0;
      // The size is 8 bytes, lowest first, so it is built from the last byte down. With
      // QUORIN_ERROR at the start and "disk\nfull" as its value, end is 12, size is 9, the value
      // starts at 21 and the next field at 31, past the closing line feed.
      for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(d[end + 1 + i]);
      fields[name] = d.substr(end + 9, size);
      at = end + 9 + size + 1;
    }
  }
  return fields;
}

TEST(LogFormatTest, TheJournalGetsPriorityEventAndFields) {
  test::TTempDir dir;
  const std::string path = (dir.Path() / "journal.socket").string();
  // This socket plays the journal; it is bound before the log writes, so that the entries have
  // somewhere to go.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // Without a time limit a lost datagram would leave recv waiting for ever instead of failing the
  // check after it.
  timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  TLogFile log(dir.Path() / "Log", "quorind");
  log.SetFormat(TLogFormat::Text, TLogTarget::Journal);
  log.SetJournalSocket(path);
  // The line feeds call for the binary form. The name file-name has to arrive as QUORIN_FILE_NAME,
  // and "a=b" shows that a value may hold the separator.
  log.Write(TLogLevel::Error, "backup.failed", "Scheduled backup failed: disk\nfull",
            {{"error", "disk\nfull"}, {"file-name", "a=b"}});
  log.Log("plain");
  char buffer[65536];
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  auto f = JournalFields(std::string(buffer, static_cast<size_t>(n)));
  EXPECT_EQ(f["MESSAGE"], "Scheduled backup failed: disk\nfull");
  EXPECT_EQ(f["PRIORITY"], "3");
  EXPECT_EQ(f["SYSLOG_IDENTIFIER"], "quorind");
  EXPECT_EQ(f["QUORIN_EVENT"], "backup.failed");
  EXPECT_EQ(f["QUORIN_ERROR"], "disk\nfull");
  EXPECT_EQ(f["QUORIN_FILE_NAME"], "a=b");
  // The second entry waits as a datagram of its own, so one recv gives one entry.
  n = ::recv(fd, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 0);
  f = JournalFields(std::string(buffer, static_cast<size_t>(n)));
  EXPECT_EQ(f["MESSAGE"], "plain");
  EXPECT_EQ(f["QUORIN_EVENT"], "log");
  ::close(fd);
  EXPECT_FALSE(fs::exists(dir.Path() / "Log"));  // no day file beside the journal
}

}  // namespace
}  // namespace quorin
