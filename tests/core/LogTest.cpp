/*
 * Runs TLogFile against temporary folders and checks the files it leaves there, often byte by
 * byte. Many tests hand the log a clock that reads a local variable, so changing the variable
 * moves the log through seconds and days without waiting. The last tests touch state of the whole
 * process (the program log, the echo to standard error, the JOURNAL_STREAM variable), and each
 * ends by resetting it, since later tests in the same process would see it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "core/Log.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TTempDir;

// A local time as a clock reading.
std::chrono::system_clock::time_point At(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // With -1 mktime works out by itself whether daylight saving holds on that day; a fixed 0 could
  // move the hour in summer.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(LogTest, EntryFormatAndFolderCreation) {
  TTempDir dir;
  auto now = At(2016, 9, 9, 8, 5, 3);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  log.Log("出错了");
  // Two blanks separate the time from the message, so this entry shows three: a message's own
  // leading blank is kept.
  log.Log(" leading blank");
  log.Log("two\r\nlines");
  EXPECT_EQ(ReadFile(dir.Path() / "Log" / "20160909.txt"),
            "2016-09-09 08:05:03  \xB3\xF6\xB4\xED\xC1\xCB\r\n"
            "2016-09-09 08:05:03   leading blank\r\n"
            "2016-09-09 08:05:03  two\\r\\nlines\r\n");  // one entry, one line
}

TEST(LogTest, ControlCharactersAndLengthStayOnOneLine) {
  TTempDir dir;
  auto now = At(2016, 9, 9, 8, 5, 3);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  // The literal is split because c is a hex digit and would join the \x01. The line break and the
  // time after it imitate a second entry, which must stay inside the first one's line.
  log.Log(
      std::string("a\tb\x01"
                  "c\x7f\r\n2016-09-09 08:05:03  forged"));
  log.Log(std::string(TLogFile::MaxMessageChars + 10, 'x'));
  const std::string text = ReadFile(dir.Path() / "Log" / "20160909.txt");
  const std::string first =
      "2016-09-09 08:05:03  a\\x09b\\x01c\\x7F\\r\\n2016-09-09 08:05:03  forged\r\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // The second entry is cut: "…" is two bytes in GB18030.
  EXPECT_EQ(text.substr(first.size()),
            "2016-09-09 08:05:03  " + std::string(TLogFile::MaxMessageChars, 'x') + "\xA1\xAD\r\n");
  EXPECT_EQ(LogValue(std::string(64, 'v')), std::string(64, 'v'));
  EXPECT_EQ(LogValue(std::string(65, 'v')), std::string(64, 'v') + "…");
  // The limit of 64 counts characters, not bytes: 2 Chinese characters and 62 letters remain,
  // though they take 68 bytes in UTF-8.
  EXPECT_EQ(LogValue("投票" + std::string(70, 'v')), "投票" + std::string(62, 'v') + "…");
}

TEST(LogTest, RepeatsAndBurstsAreCountedNotWritten) {
  TTempDir dir;
  auto now = At(2020, 1, 2, 3, 4, 5);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  // Of the 1000 equal messages 3 are written and 997 counted. With 50 entries allowed in a second,
  // 47 places remain, which go to error 0 to error 46; the other 153 of the 200 are counted.
  // Repeats that were not written take no place, and neither does the line that counts them.
  for (int i = 0; i < 1000; ++i) log.LogLimited("same error");
  for (int i = 0; i < 200; ++i) log.LogLimited("error " + std::to_string(i));
  now += std::chrono::seconds(1);
  log.LogLimited("next second");
  now += std::chrono::seconds(20);
  log.LogLimited("next second");  // a repeat after the window is written again
  const std::string text = ReadFile(dir.Path() / "Log" / "20200102.txt");
  EXPECT_EQ(test::Occurrences(text, "same error"), 3u);
  EXPECT_NE(text.find("  (the message above came 997 more times)\r\n"), std::string::npos);
  EXPECT_NE(text.find("  error 46\r\n"), std::string::npos);  // 50 entries in that second
  EXPECT_EQ(text.find("  error 47\r\n"), std::string::npos);
  EXPECT_NE(text.find("  (153 messages were left out: more than 50 a second)\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(test::Occurrences(text, "next second"), 2u);
  EXPECT_EQ(test::Occurrences(text, "\r\n"), 50u + 2 + 2);  // entries, counts, "next second"
}

TEST(LogTest, AValueWithANulIsWrittenWholeEvenThroughAnException) {
  TTempDir dir;
  TLogFile log(dir.Path() / "Log", "quorin", [] { return At(2021, 5, 6, 7, 8, 9); });
  // what() is a C string and would end at the first NUL, so LogValue has to turn it into the text
  // \x00 before the exception is made. Log then has to leave that backslash as it is.
  const std::runtime_error error("'" + LogValue(std::string("1\0<script>", 10)) + "' is not valid");
  log.Log(error.what());
  EXPECT_EQ(ReadFile(dir.Path() / "Log" / "20210506.txt"),
            "2021-05-06 07:08:09  '1\\x00<script>' is not valid\r\n");
}

TEST(LogTest, PastTheDailyBudgetEntriesAreCountedAndTheCountWrittenNextDay) {
  TTempDir dir;
  auto now = At(2022, 3, 4, 23, 0, 0);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  log.SetDailyBudget(2000);
  for (int i = 0; i < 400; ++i) {
    // The number makes each message different, so none counts as a repeat, and 40 in a second stay
    // under the limit of 50: what is dropped here is dropped by the budget.
    log.LogLimited("invalid ballot " + std::to_string(i) + std::string(40, '.'));
    if (i % 40 == 39) now += std::chrono::seconds(1);  // within the rate limit
  }
  const std::string first = ReadFile(dir.Path() / "Log" / "20220304.txt");
  EXPECT_LT(first.size(), 2000u + 300);  // the last entry and the notice
  EXPECT_NE(first.find("(the log reached its budget of 2000 bytes for today"), std::string::npos);
  // An entry takes about 80 bytes, so some 25 fit into 2000. The exact number is taken from the
  // file, because the next day's line must name the rest of the 400.
  const size_t written = test::Occurrences(first, "invalid ballot");
  EXPECT_GT(written, 10u);
  now = At(2022, 3, 5, 0, 0, 1);
  log.LogLimited("a new day");
  const std::string second = ReadFile(dir.Path() / "Log" / "20220305.txt");
  EXPECT_NE(
      second.find("(" + std::to_string(400 - written) +
                  " messages of 20220304 were left out: the day's log had reached its budget)"),
      std::string::npos)
      << second;
  EXPECT_NE(second.find("a new day"), std::string::npos);
}

TEST(LogTest, BlankMessagesWriteNothing) {
  TTempDir dir;
  TLogFile log(dir.Path() / "Log", "quorin");
  log.Log("");
  log.Log("  \t ");
  // The folder comes with the first entry that is written, so even an empty one would be wrong
  // here.
  EXPECT_FALSE(fs::exists(dir.Path() / "Log"));
}

TEST(LogTest, DayChangeStartsTheNewDaysFile) {
  TTempDir dir;
  auto now = At(2016, 9, 9, 23, 59, 59);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  log.Log("late");
  // The same object goes on past midnight: the file is chosen for each entry, not once at the
  // start.
  now = At(2016, 9, 10, 0, 0, 0);
  log.Log("early");
  EXPECT_EQ(ReadFile(dir.Path() / "Log" / "20160909.txt"), "2016-09-09 23:59:59  late\r\n");
  EXPECT_EQ(ReadFile(dir.Path() / "Log" / "20160910.txt"), "2016-09-10 00:00:00  early\r\n");
}

TEST(LogTest, ExistingDayFileIsAppendedTo) {
  TTempDir dir;
  auto now = At(2016, 9, 9, 1, 0, 0);
  fs::create_directories(dir.Path() / "Log");
  test::WriteFile(dir.Path() / "Log" / "20160909.txt", "old\r\n");
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  log.Log("new");
  EXPECT_EQ(ReadFile(dir.Path() / "Log" / "20160909.txt"), "old\r\n2016-09-09 01:00:00  new\r\n");
}

TEST(LogTest, ConcurrentWritersProduceWholeLines) {
  TTempDir dir;
  // The clock stands still, so all 1600 lines must be the same 223 bytes. Lost entries show as a
  // wrong total, mixed ones as a piece that differs from the line.
  auto now = At(2020, 1, 2, 3, 4, 5);
  TLogFile log(dir.Path() / "Log", "quorin", [&] { return now; });
  const std::string message(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) log.Log(message);
    });
  for (auto& t : threads) t.join();
  const std::string text = ReadFile(dir.Path() / "Log" / "20200102.txt");
  const std::string line = "2020-01-02 03:04:05  " + message + "\r\n";
  ASSERT_EQ(text.size(), line.size() * 8 * 200);
  for (size_t at = 0; at < text.size(); at += line.size())
    ASSERT_EQ(text.compare(at, line.size(), line), 0) << "at " << at;
}

TEST(LogTest, UnwritableFolderDropsEntriesWithoutRaising) {
  TTempDir dir;
  test::WriteFile(dir.Path() / "Log", "a file where the folder should be");
  TLogFile log(dir.Path() / "Log", "quorin");
  log.Log("lost");
  // The second call meets whatever state the first failure left behind, and it must return quietly
  // too.
  log.Log("lost again");
  EXPECT_EQ(ReadFile(dir.Path() / "Log"), "a file where the folder should be");
}

TEST(LogTest, PurgeRemovesOnlyOldProgramLogFiles) {
  TTempDir dir;
  const auto folder = dir.Path() / "Log";
  fs::create_directories(folder);
  // The first two are to go: they begin with the log's name and end in .log. The last begins with
  // a dot, and the folder made next matches by name but is no file.
  for (const char* name : {"quorin.log", "quorin-old.log", "other.log", ".quorin.log"})
    test::WriteFile(folder / name, "x");
  fs::create_directories(folder / "quorin-dir.log");
  // Seen from 40 days on, every file here is old enough.
  auto later = std::chrono::system_clock::now() + std::chrono::hours(24 * 40);
  TLogFile log(folder, "quorin", [&] { return later; });
  log.PurgeOldFiles();
  EXPECT_FALSE(fs::exists(folder / "quorin.log"));
  EXPECT_FALSE(fs::exists(folder / "quorin-old.log"));
  for (const char* kept : {"other.log", ".quorin.log", "quorin-dir.log"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;

  // By the real clock a file written just now is too young to go, so a matching name alone is not
  // enough.
  test::WriteFile(folder / "quorin.log", "x");
  TLogFile today(folder, "quorin");
  today.PurgeOldFiles();
  EXPECT_TRUE(fs::exists(folder / "quorin.log"));
}

TEST(LogTest, PurgeRemovesDayFilesPastTheirRetention) {
  TTempDir dir;
  const auto folder = dir.Path() / "Log";
  fs::create_directories(folder);
  // Age is taken from the eight digits of the name and not from the file's own time, as all four
  // are written just now. A letter among the digits or a ninth digit makes it no day file, and it
  // stays.
  for (const char* name : {"20200101.txt", "20200103.txt", "2020010x.txt", "202001011.txt"})
    test::WriteFile(folder / name, "x");
  auto now = At(2020, 4, 1, 12, 0, 0);  // 91 and 89 days after those days
  TLogFile log(folder, "quorin", [&] { return now; });
  log.PurgeOldFiles(0);  // kept for ever
  EXPECT_TRUE(fs::exists(folder / "20200101.txt"));
  log.PurgeOldFiles(TLogFile::DefaultDayFileKeepDays);
  EXPECT_FALSE(fs::exists(folder / "20200101.txt"));
  for (const char* kept : {"20200103.txt", "2020010x.txt", "202001011.txt"})
    EXPECT_TRUE(fs::exists(folder / kept)) << kept;
}

TEST(LogTest, ProgramLogForwardsWhenSet) {
  TTempDir dir;
  TLogFile log(dir.Path() / "Log", "quorin");
  Log("before");  // no program log: dropped
  SetProgramLog(&log);
  Log("after");
  // The program log is a plain pointer to this local object, so it is cleared before the object
  // goes; a later Log call would otherwise reach a dead one.
  SetProgramLog(nullptr);
  Log("gone");
  int lines = 0;
  for (const auto& e : fs::directory_iterator(dir.Path() / "Log")) {
    std::string text = ReadFile(e.path());
    EXPECT_NE(text.find("  after\r\n"), std::string::npos);
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("gone"), std::string::npos);
    ++lines;
  }
  // The counter counts files, not lines. Without it an empty folder would pass, as the checks in
  // the loop would not run.
  EXPECT_EQ(lines, 1);
}

TEST(LogTest, EntriesAreEchoedForTheJournalWhenAsked) {
  TTempDir dir;
  TLogFile log(dir.Path() / "Log", "quorind");
  testing::internal::CaptureStderr();
  log.Log("quiet");
  EchoLogToStandardError(true);
  log.Log("数据库 \"x\"\r\n无法打开");
  // Log echoes with <3>, the priority of an error, while Info gives <6>. The echo is UTF-8 without
  // the time, and line breaks are escaped there too, so one entry stays one line.
  log.Write(TLogLevel::Info, "listening", "listening", {});  // with its own priority
  EchoLogToStandardError(false);
  log.Log("quiet again");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "<3>数据库 \"x\"\\r\\n无法打开\n<6>listening\n");
}

TEST(LogTest, TheJournalIsRecognisedByItsStream) {
  struct stat st {};
  ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
  // systemd sets JOURNAL_STREAM to the device and inode of the stream it connected. The test
  // builds that pair from its own standard error, which then passes for the journal; the same pair
  // with an "x" behind it must not.
  const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const char* before = std::getenv("JOURNAL_STREAM");
  // Copied at once, as setenv may make the pointer from getenv invalid; afterwards the pointer
  // tells just whether the variable was set.
  const std::string saved = before ? before : "";
  for (const auto& [value, journal] : std::vector<std::pair<std::string, bool>>{
           {mine, true}, {mine + "x", false}, {"1:2", false}, {"", false}}) {
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    EXPECT_EQ(StandardErrorIsJournal(), journal) << value;
  }
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_FALSE(StandardErrorIsJournal());
  if (before) ::setenv("JOURNAL_STREAM", saved.c_str(), 1);
}

}  // namespace
}  // namespace quorin
