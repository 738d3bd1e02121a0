// TDBMisc: the template store "Database/Misc.db", which holds the web site's
// page templates (table WebPage) and a version row. Written when it is
// created and when a template set shipped later is added; read by the page
// engine at every service start.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "DataBase.h"
#include "core/Embedded.h"

namespace quorin {

class TDBMisc : public TDataBase {
 public:
  using TDataBase::TDataBase;

  static const std::array<const char*, 4> SchemaStatements;

  // Creates the tables (one transaction), then the version row and the eight
  // seed templates (a second transaction: all or none). Failures are logged,
  // not reported.
  void CreateSchema() noexcept;

  // The Content of the first row of set "Default" whose Filename equals
  // fileName (case-sensitive); "" when there is none or the query fails.
  std::string LoadTemplate(std::string_view fileName) noexcept;
  // The same for the set `templateName`.
  std::string LoadTemplate(std::string_view templateName, std::string_view fileName) noexcept;

  // Adds the pages as set `templateName` (one transaction: all or none)
  // unless the store holds a row of that set already, so an administrator's
  // own pages of that name are kept. True when added; false when the set
  // was there, or on failure (logged).
  bool AddTemplateSet(std::string_view templateName,
                      const std::vector<TEmbeddedFile>& pages) noexcept;

  // The names of the sets in the store, in the order of their first rows;
  // empty when the query fails.
  std::vector<std::string> TemplateNames() noexcept;
};

}  // namespace quorin
