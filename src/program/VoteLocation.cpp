#include "VoteLocation.h"

#include "core/Config.h"

namespace quorin {

std::string VoteDatabaseLocation(const std::filesystem::path& home) {
  TConfig config;
  config.Read(home / "Config.ini");
  if (!config.DatabaseUrl().empty()) return config.DatabaseUrl();
  return (home / "Database" / "Quorin.db").string();
}

}  // namespace quorin
