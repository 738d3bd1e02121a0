// Where the database pass phrase comes from. It is a deployment setting, kept
// in memory only: never written to Config.ini, the log, a page or a message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorin {

// The environment variable that holds the pass phrase.
inline constexpr const char* PassphraseVariable = "QUORIN_DB_PASSPHRASE";

// The pass phrase with leading and trailing blanks removed: from the file
// when one is named, else from the environment variable, else empty (plain,
// unkeyed database files). The variable is wiped and removed from the
// environment once read, so child processes and /proc do not show it.
// Raises std::runtime_error when the named file cannot be read or when
// anyone but its owner may read or write it; the message names the file,
// never its content.
std::string LoadPassphrase(const std::optional<std::filesystem::path>& passphraseFile);

// Overwrites the text's bytes (in a way the compiler keeps) and empties it.
void WipeSecret(std::string& secret) noexcept;

// No core file for this process, and no other process of the same user may
// read its memory (the pass phrase is in it).
void DisableCoreDumps() noexcept;

}  // namespace quorin
