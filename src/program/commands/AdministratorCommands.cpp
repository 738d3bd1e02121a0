/*
 * Carries out one administrator command from start to end: the name is checked, a password read if
 * needed, the database found and opened with the pass phrase, and the change written and logged.
 * Steps that fail throw, and the single catch in RunAdminCommand turns that into one line on `err`
 * and status 1. The password is read before the pass phrase is loaded; when the pass phrase is to
 * come from standard input, the password is taken from the terminal instead, so the two never
 * compete for the same stream.
 */
#include "AdministratorCommands.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <stdexcept>

#include "core/DateTime.h"
#include "core/Passphrase.h"
#include "core/PasswordHash.h"
#include "core/Text.h"
#include "data/AccountRules.h"
#include "data/AdminAccounts.h"
#include "program/VoteLocation.h"

namespace quorin {

namespace {

// One line of `in` (whose descriptor is `fd`, -1 for none), without its
// line end; the echo is off meanwhile when it is a terminal.
std::string ReadSecretLine(std::istream& in, int fd, std::ostream& err) {
  termios saved{};
  // True only when tcgetattr filled `saved`, so there is a valid state to put back afterwards. A
  // pipe, a file or fd -1 is read without prompt or echo change.
  const bool terminal = fd >= 0 && ::isatty(fd) && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSANOW, &quiet);
    err << "密码：" << std::flush;
  }
  // At end of input the line stays empty, which Add then refuses as too short.
  std::string line;
  std::getline(in, line);
  if (terminal) {
    ::tcsetattr(fd, TCSANOW, &saved);
    err << "\n";
  }
  // getline removes "\n" only; with Windows line ends the "\r" would become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Whether the pass phrase is read from standard input.
bool PassphraseOnStandardInput(const std::optional<std::filesystem::path>& file) {
  return file && (*file == "/dev/stdin" || *file == "/dev/fd/0" || *file == "/proc/self/fd/0");
}

// The new password: from `in`, or from the terminal when standard input
// brings the pass phrase.
std::string ReadPassword(std::istream& in, bool fromTerminal, std::ostream& err) {
  if (!fromTerminal) return ReadSecretLine(in, &in == &std::cin ? STDIN_FILENO : -1, err);
  std::ifstream tty("/dev/tty");
  if (!tty) throw std::runtime_error("口令从标准输入读取时，密码须在终端上输入，但没有终端。");
  // An ifstream does not give out its descriptor, so the terminal is opened again. Echo belongs to
  // the terminal, not to the descriptor, so it also applies to what `tty` reads.
  const int fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);  // for the echo
  std::string password = ReadSecretLine(tty, fd, err);
  if (fd >= 0) ::close(fd);
  return password;
}

}  // namespace

bool IsLegalAdminPassword(std::string_view password) {
  return password.size() >= MinAdminPassword && IsLegalPassword(password);
}

std::string AddAdminCommand(const std::filesystem::path& home) {
  std::string path = home.string();
  // Any character outside this list causes quoting. An inner quote closes the string, adds an
  // escaped quote and reopens it: /srv/it's becomes '/srv/it'\''s'.
  if (path.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+") !=
      std::string::npos)
    path = "'" + ReplaceAll(path, "'", "'\\''") + "'";
  return "quorind --home " + path + " --add-admin NAME";
}

int RunAdminCommand(const std::filesystem::path& home,
                    const std::optional<std::filesystem::path>& passphraseFile,
                    TAdminCommand command, const std::string& name, std::istream& in,
                    std::ostream& out, std::ostream& err) {
  try {
    if (command != TAdminCommand::List && !IsLegalUserName(name))
      throw std::runtime_error("管理员名称不合法：" + name);
    std::string password;
    if (command == TAdminCommand::Add) {
      password = ReadPassword(in, PassphraseOnStandardInput(passphraseFile), err);
      if (!IsLegalAdminPassword(password)) {
        WipeSecret(password);
        throw std::runtime_error("密码须为 8 到 64 个可打印 ASCII 字符，不含空格。");
      }
    }
    const std::string database = VoteDatabaseLocation(home);
    const bool onServer = IsDatabaseUrl(database);
    // A database file must exist already; for a server the matching test is HasSchema, once
    // connected.
    if (!onServer && !std::filesystem::is_regular_file(database))
      throw std::runtime_error("没有投票数据库：" + database +
                               "（先启动一次 quorind，它会创建数据库）");
    std::string passphrase = LoadPassphrase(passphraseFile);
    TDBQuorin db(database, 1000, "", passphrase);
    WipeSecret(passphrase);
    if (onServer && !db.HasSchema())
      throw std::runtime_error("投票数据库还没有数据表：" + ShownLocation(database) +
                               "（先启动一次 quorind，它会创建数据表）");
    if (!EnsureAdminTables(db)) throw std::runtime_error("无法写入投票数据库。");
    switch (command) {
      case TAdminCommand::Add: {
        // From here on only the hash is needed, so the plain password is wiped before the write.
        const std::string hash = TPasswordHash::Hash(password);
        WipeSecret(password);
        if (hash.empty()) throw std::runtime_error("无法计算密码散列。");
        const TAdminWrite done = WriteAdmin(db, name, hash);
        if (done == TAdminWrite::Failed) throw std::runtime_error("无法写入投票数据库。");
        const bool added = done == TAdminWrite::Added;
        AppendAudit(db, CommandLineAdmin, "", added ? "添加管理员" : "修改管理员密码", name);
        out << (added ? "已添加管理员：" : "已修改管理员密码：") << name << std::endl;
        return 0;
      }
      // The audit entry comes after the removal has succeeded; an unknown name throws first and
      // logs nothing.
      case TAdminCommand::Remove:
        if (!RemoveAdmin(db, name)) throw std::runtime_error("没有这个管理员：" + name);
        AppendAudit(db, CommandLineAdmin, "", "删除管理员", name);
        out << "已删除管理员：" << name << std::endl;
        return 0;
      default:
        for (const TAdminRow& row : ReadAdmins(db))
          out << row.Name << "\t" << FormatIsoDateTime(JulianToDateTime(row.CreateDate)) << "\n";
        out << std::flush;
        return 0;
    }
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
