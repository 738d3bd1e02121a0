// quorind's administrator commands (--add-admin, --remove-admin,
// --list-admins): they open the vote database of the program folder on
// their own, with the deployment's pass phrase, and take no folder lock,
// so they work while a server runs there (it sees the change at the next
// request: the sessions of an administrator removed or given a new
// password end). Each change is written to the audit log as done by "命令行".
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "CommandLine.h"

namespace quorin {

// An administrator's name follows the visitors' user-name rule; the
// password the visitors' password rule, with at least MinAdminPassword
// characters.
inline constexpr size_t MinAdminPassword = 8;
bool IsLegalAdminPassword(std::string_view password);

// The audit log's name for changes made on the command line.
inline constexpr const char* CommandLineAdmin = "命令行";

// The command line that adds an administrator to the folder `home` (its
// path quoted for a POSIX shell when it needs to be), as the start line
// and the login page show it while there is none.
std::string AddAdminCommand(const std::filesystem::path& home);

// Runs the command: Add reads the password as the first line of `in` (the
// terminal's echo turned off when it is one), or from the terminal
// (/dev/tty) when standard input brings the pass phrase (passphraseFile
// "/dev/stdin"). What was done goes to `out`,
// errors to `err`. 0 on success, 1 otherwise.
int RunAdminCommand(const std::filesystem::path& home,
                    const std::optional<std::filesystem::path>& passphraseFile,
                    TAdminCommand command, const std::string& name, std::istream& in,
                    std::ostream& out, std::ostream& err);

}  // namespace quorin
