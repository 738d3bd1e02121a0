/*
 * Makes a chain of checks, then the copy, inside one try block: a failed check throws, and the
 * handler turns a std::exception into a message on `err` and exit code 1. The lock, the address
 * and the source file are checked before the pass phrase is read and before either database is
 * opened, so a wrong setup stops before the target is touched.
 */
#include "MigrateCommand.h"

#include <stdexcept>

#include "core/Config.h"
#include "core/InstanceLock.h"
#include "core/Passphrase.h"
#include "data/DBQuorin.h"
#include "data/Migration.h"

namespace quorin {

int MigrateToPostgres(const std::filesystem::path& home,
                      const std::optional<std::filesystem::path>& passphraseFile, std::ostream& out,
                      std::ostream& err) {
  try {
    // Declared first, so it is destroyed last, after both databases.
    TInstanceLock running;
    if (!running.Acquire(home))
      throw std::runtime_error("Quorin 正在使用这个程序文件夹，请先停止服务");
    TConfig config;
    config.Read(home / "Config.ini");
    if (config.DatabaseUrl().empty())
      throw std::runtime_error("Config.ini 中没有 DatabaseUrl（PostgreSQL 数据库的地址）");
    if (const std::string problem = DatabaseUrlProblem(config.DatabaseUrl()); !problem.empty())
      throw std::runtime_error(problem);
    const std::filesystem::path file = home / "Database" / "Quorin.db";
    if (!std::filesystem::is_regular_file(file))
      throw std::runtime_error("没有投票数据库：" + file.string());
    std::string passphrase = LoadPassphrase(passphraseFile);
    TDBQuorin from(file.string(), 1000, "", passphrase);
    WipeSecret(passphrase);
    // Opened after the source, so a source that fails to open leaves the target alone. The pass
    // phrase belongs to the source only; this side gets an empty one.
    TDBQuorin to(config.DatabaseUrl(), 1000, TDBQuorin::LockName, "");
    std::string error;
    const bool copied =
        CopyToPostgres(from, to, error, [&](const std::string& table, int64_t rows) {
          out << table << ": " << rows << "\n" << std::flush;
        });
    if (!copied) throw std::runtime_error(error);
    out << "已复制到 " << ShownLocation(config.DatabaseUrl()) << "\n";
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
}

}  // namespace quorin
