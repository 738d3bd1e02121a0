// quorind --check: looks at a program folder without serving and without
// changing anything, and says, line by line, whether a server would start
// there: Config.ini readable, the pass phrase readable, both databases open
// with it and pass PRAGMA integrity_check, the listen addresses and trusted
// proxies readable, the HTTPS certificate and key loading and matching (a
// warning, "警告：", when the certificate ends within TlsExpiryWarningDays),
// the ports free; the administration's address and the scheduled backups
// (warnings: neither keeps the site from starting).
//
// Any thread; uses the file system and one probing socket.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorin {

struct TFolderCheck {
  std::vector<std::string> Lines;  // one finding per line, problems first marked "错误："
  int Problems = 0;                // 0: a server would start
};

inline constexpr int TlsExpiryWarningDays = 14;

// `home`: the program folder; `passphraseFile`: as --passphrase-file (else
// the environment, as at start-up); `port`: as --port (else Config.ini's).
TFolderCheck CheckProgramFolder(const std::filesystem::path& home,
                                const std::optional<std::filesystem::path>& passphraseFile,
                                std::optional<int> port);

}  // namespace quorin
