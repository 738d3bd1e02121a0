/*
 * Reads Config.ini afresh on each call and returns either the server's address or the file's path
 * as one string.
 */
#include "VoteLocation.h"

#include <stdexcept>

#include "core/Config.h"
#include "data/DataBase.h"

namespace quorin {

std::string VoteDatabaseLocation(const std::filesystem::path& home) {
  TConfig config;
  config.Read(home / "Config.ini");
  if (!config.DatabaseUrl().empty()) {
    if (const std::string problem = DatabaseUrlProblem(config.DatabaseUrl()); !problem.empty())
      throw std::runtime_error(problem);
    return config.DatabaseUrl();
  }
  return (home / "Database" / "Quorin.db").string();
}

}  // namespace quorin
