// quorind: the headless voting server.
//
//   quorind [--home DIR] [--passphrase-file FILE]
//
// DIR is the program folder (default: the executable's folder) holding
// Config.ini, Database/, Web/ and Log/. The database pass phrase comes from
// FILE or from the environment variable QUORIN_DB_PASSPHRASE.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "core/Config.h"
#include "core/Log.h"
#include "core/Passphrase.h"
#include "data/DBMisc.h"
#include "data/DBQuorin.h"

namespace fs = std::filesystem;
using namespace quorin;

namespace {

struct TOptions {
  fs::path home;
  std::optional<fs::path> passphraseFile;
};

bool ParseOptions(int argc, char** argv, TOptions& o) {
  o.home = fs::canonical("/proc/self/exe").parent_path();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--home" || a == "--passphrase-file") && i + 1 < argc) {
      (a == "--home" ? o.home : o.passphraseFile.emplace()) = argv[++i];
    } else {
      std::cerr << "usage: quorind [--home DIR] [--passphrase-file FILE]\n";
      return false;
    }
  }
  return true;
}

// Opens the database, creating it with its schema when the file is missing.
template <class TDB>
std::unique_ptr<TDB> OpenOrCreate(const fs::path& file, const char* lockName,
                                  const std::string& passphrase) {
  const bool existed = fs::exists(file);
  try {
    auto db = std::make_unique<TDB>(file.string(), 1000, lockName, passphrase);
    if (!existed) db->CreateSchema();
    return db;
  } catch (const std::exception& e) {
    if (!existed) Log(e.what());
    std::cerr << (existed ? "非法数据库 \"" + file.string() + "\" " : std::string(e.what()))
              << "\n";
    return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  if (!ParseOptions(argc, argv, opt)) return 2;
  TConfig config;
  config.Read(opt.home / "Config.ini");
  TLogFile log(opt.home / "Log", "quorind");
  log.PurgeOldFiles();
  SetProgramLog(&log);
  std::string passphrase;
  try {
    passphrase = LoadPassphrase(opt.passphraseFile);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  auto misc = OpenOrCreate<TDBMisc>(opt.home / "Database" / "Misc.db", "", passphrase);
  if (!misc) return 1;
  auto votes =
      OpenOrCreate<TDBQuorin>(opt.home / "Database" / "Quorin.db", TDBQuorin::LockName, passphrase);
  if (!votes) return 1;
  std::cout << "Quorin: databases ready in " << (opt.home / "Database").string()
            << "; the web service is not part of this build yet.\n";
  votes.reset();
  misc.reset();
  SetProgramLog(nullptr);
  return 0;
}
