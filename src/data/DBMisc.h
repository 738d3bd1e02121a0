// TDBMisc: the template store "Database/Misc.db", which holds the web site's
// page templates (table WebPage) and a version row. Written only when it is
// created; read by the page engine at every service start.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "SqliteDatabase.h"

namespace quorin {

class TDBMisc : public TSqliteDataBase {
 public:
  using TSqliteDataBase::TSqliteDataBase;

  static const std::array<const char*, 4> SchemaStatements;

  // Creates the tables (one transaction), then the version row and the eight
  // seed templates (a second transaction: all or none). Failures are logged,
  // not reported.
  void CreateSchema() noexcept;

  // The Content of the first row of set "Default" whose Filename equals
  // fileName (case-sensitive); "" when there is none or the query fails.
  std::string LoadTemplate(std::string_view fileName) noexcept;
};

}  // namespace quorin
