/*
 * Feeds argument lists to ParseCommandLine for both kinds of program and compares the filled
 * TCommandLine, or the exact error text, with what is expected. Each parse starts from
 * DefaultCommandLine for the same kind, because the parser only changes the line it is given. The
 * last test runs the real server binary instead, and holds its output against Usage and
 * VersionText called in this process. Option names and messages appear here as literals, so new
 * wording in the parser needs the same change here.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "program/commands/CommandLine.h"

namespace quorin {
namespace {

TEST(CommandLineTest, OptionsOfEachProgram) {
  TCommandLine server = DefaultCommandLine(TProgramKind::Server);
  std::string error;
  ASSERT_TRUE(ParseCommandLine(
      TProgramKind::Server,
      {"--home", "/srv/q", "--port", "8081", "--passphrase-file", "/k", "--assets", "/a", "--demo"},
      server, error))
      << error;
  EXPECT_EQ(server.Options.Home, "/srv/q");
  EXPECT_EQ(server.Options.Port, 8081);
  EXPECT_EQ(server.Options.PassphraseFile, std::filesystem::path("/k"));
  EXPECT_EQ(server.Options.Assets, "/a");
  EXPECT_TRUE(server.Demo);
  EXPECT_TRUE(server.Options.LoopbackUnlessConfigured);  // a demo serves this machine
  EXPECT_TRUE(server.Options.StartService);
  EXPECT_EQ(server.Options.LogBaseName, "quorind");

  TCommandLine console = DefaultCommandLine(TProgramKind::Console);
  ASSERT_TRUE(ParseCommandLine(TProgramKind::Console,
                               {"--screenshot", "/tmp/s.png", "--window", "SetPoll=2"}, console,
                               error));
  EXPECT_EQ(console.Screenshot, "/tmp/s.png");
  EXPECT_EQ(console.Window, "SetPoll=2");
  // None of the arguments above concerns the service, the loopback rule or the port, so these
  // lines show what a console has when nothing is said. Port stays empty rather than 0, which
  // keeps "not given" apart from a number.
  EXPECT_FALSE(console.Options.StartService);
  EXPECT_FALSE(console.Options.LoopbackUnlessConfigured);
  EXPECT_FALSE(console.Options.Port.has_value());
  EXPECT_EQ(console.Options.LogBaseName, "quorin");
}

// The word after the number is the file only if it is not an option: with "--export 3 --home /h"
// the file stays empty and the parse still succeeds.
TEST(CommandLineTest, ExportTakesAPollAndAnOptionalFile) {
  struct Case {
    std::vector<std::string> args;
    int32_t poll;
    // An empty string means that no file was given; it becomes an empty path in the comparison
    // below.
    const char* file;
  } cases[] = {
      {{"--export", "3", "out.csv"}, 3, "out.csv"},
      {{"--export", "3", "--home", "/h"}, 3, ""},
      {{"--home", "/h", "--export", "12"}, 12, ""},
  };
  for (const auto& c : cases) {
    TCommandLine line = DefaultCommandLine(TProgramKind::Server);
    std::string error;
    ASSERT_TRUE(ParseCommandLine(TProgramKind::Server, c.args, line, error)) << error;
    EXPECT_EQ(line.ExportPoll, c.poll);
    EXPECT_EQ(line.ExportFile, std::filesystem::path(c.file));
  }
}

// The name is trimmed, so " boss " is stored as "boss". Listing takes no name and leaves AdminName
// empty.
TEST(CommandLineTest, AdministratorCommandsTakeTheirName) {
  const struct {
    std::vector<std::string> args;
    TAdminCommand command;
    const char* name;
  } cases[] = {
      {{"--add-admin", "boss", "--home", "/h"}, TAdminCommand::Add, "boss"},
      {{"--remove-admin", " boss "}, TAdminCommand::Remove, "boss"},
      {{"--list-admins"}, TAdminCommand::List, ""},
  };
  for (const auto& c : cases) {
    TCommandLine line = DefaultCommandLine(TProgramKind::Server);
    std::string error;
    ASSERT_TRUE(ParseCommandLine(TProgramKind::Server, c.args, line, error)) << error;
    EXPECT_EQ(line.Admin, c.command);
    EXPECT_EQ(line.AdminName, c.name);
  }
}

// Besides bad values and options of the other program, the cases cover two commands on one line.
// The later one is refused: "--compact --export 1" complains of '1' for '--export', while
// "--export 1 --compact" complains of '' for '--compact', which has no value to quote.
TEST(CommandLineTest, MistakesAreErrors) {
  struct Case {
    TProgramKind kind;
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {TProgramKind::Console, {"--port"}, "option '--port' needs a value (N)"},
      {TProgramKind::Server, {"--home"}, "option '--home' needs a value (DIR)"},
      {TProgramKind::Server, {"--port", "0"}, "invalid value '0' for option '--port'"},
      {TProgramKind::Console, {"--port", "70000"}, "invalid value '70000' for option '--port'"},
      {TProgramKind::Server, {"--port", "80x"}, "invalid value '80x' for option '--port'"},
      {TProgramKind::Server, {"--bogus"}, "unknown option '--bogus'"},
      {TProgramKind::Server, {"--screenshot", "x"}, "unknown option '--screenshot'"},
      {TProgramKind::Console, {"--demo"}, "unknown option '--demo'"},
      {TProgramKind::Console, {"/some/folder"}, "unknown option '/some/folder'"},
      {TProgramKind::Server, {"--export", "0"}, "invalid value '0' for option '--export'"},
      {TProgramKind::Server, {"--export", "x.csv"}, "invalid value 'x.csv' for option '--export'"},
      {TProgramKind::Server,
       {"--compact", "--export", "1"},
       "invalid value '1' for option '--export'"},
      {TProgramKind::Server,
       {"--export", "1", "--compact"},
       "invalid value '' for option '--compact'"},
      {TProgramKind::Console, {"--export", "1"}, "unknown option '--export'"},
      {TProgramKind::Server, {"--check", "--compact"}, "invalid value '' for option '--compact'"},
      {TProgramKind::Server, {"--export", "1", "--check"}, "invalid value '' for option '--check'"},
      {TProgramKind::Console, {"--check"}, "unknown option '--check'"},
      {TProgramKind::Server, {"--add-admin"}, "option '--add-admin' needs a value (NAME)"},
      {TProgramKind::Server, {"--add-admin", " "}, "invalid value ' ' for option '--add-admin'"},
      {TProgramKind::Server,
       {"--add-admin", "a", "--list-admins"},
       "invalid value '' for option '--list-admins'"},
      {TProgramKind::Server,
       {"--check", "--remove-admin", "a"},
       "invalid value 'a' for option '--remove-admin'"},
      {TProgramKind::Console, {"--list-admins"}, "unknown option '--list-admins'"},
  };
  for (const auto& c : cases) {
    // A fresh line for each case, or a command accepted in one case would clash with the command
    // of the next.
    TCommandLine line = DefaultCommandLine(c.kind);
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.kind, c.args, line, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLineTest, UsageListsEveryOptionOfTheProgram) {
  const std::string server = Usage(TProgramKind::Server);
  const std::string console = Usage(TProgramKind::Console);
  for (const char* o : {"--home DIR", "--port N", "--passphrase-file FILE", "--assets DIR",
                        "--help", "--version"}) {
    EXPECT_NE(server.find(o), std::string::npos) << o;
    EXPECT_NE(console.find(o), std::string::npos) << o;
  }
  EXPECT_NE(server.find("--demo"), std::string::npos);
  EXPECT_EQ(server.find("--screenshot"), std::string::npos);
  EXPECT_NE(console.find("--screenshot FILE"), std::string::npos);
  EXPECT_EQ(console.find("--demo"), std::string::npos);
  // rfind from position 0 can match only at the very start, so 0 means that the text begins with
  // this and npos that it does not.
  EXPECT_EQ(server.rfind("usage: quorind [--home DIR] [--port N]", 0), 0u) << server;
  EXPECT_EQ(VersionText(TProgramKind::Server), std::string("quorind ") + QUORIN_VERSION);
}

// The real headless server: what it prints and its exit status.
struct TRun {
  // The exit status, or -1 when the server did not end by exiting, for instance when a signal
  // killed it.
  int status;
  std::string out;
};
// The shell that popen starts splits args into words, so "--port 0" arrives as two arguments. With
// 2>&1 the messages on standard error land in the same text as standard output.
TRun RunServer(const std::string& args) {
  const std::string command = std::string(QUORIND_PATH) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // pclose waits for the server to end, so it comes after the pipe was read to its end; a server
  // still writing into a full pipe would never finish.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(CommandLineTest, ServerAnswersHelpVersionAndMistakes) {
  const TRun help = RunServer("--help");
  EXPECT_EQ(help.status, 0);
  // The help is printed exactly as Usage returns it, while the version below gets a line end
  // added.
  EXPECT_EQ(help.out, Usage(TProgramKind::Server));
  const TRun version = RunServer("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, VersionText(TProgramKind::Server) + "\n");
  // A missing value, an unknown option and a value out of range all end with status 2, the message
  // first and the usage after it.
  for (const char* wrong : {"--port", "--nonsense", "--port 0"}) {
    const TRun r = RunServer(wrong);
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_EQ(r.out.rfind("quorind: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(Usage(TProgramKind::Server)), std::string::npos) << wrong;
  }
}

}  // namespace
}  // namespace quorin
