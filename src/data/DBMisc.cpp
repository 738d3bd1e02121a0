/*
 * Keeps web page templates as rows of WebPage, grouped into sets by TemplateName, and fills the
 * set "Default" from embedded pages. Writers take the lock, open a transaction and end it with
 * Commit or RollbackLogged, while the reads run single queries without the lock. CreateSchema has
 * to run before the other methods find a table to work on.
 */
#include "DBMisc.h"

#include "SeedTemplates.h"

namespace quorin {

// Each drop stands before its create, so running the list on a used database starts it over with
// empty tables instead of failing on a name that exists.
const std::array<const char*, 4> TDBMisc::SchemaStatements = {
    "drop table if exists DBVersion;",
    "CREATE TABLE [DBVersion] ([DBVersionID] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,[Name] "
    "VARCHAR(20) NOT NULL,[MainVersion] INTEGER NOT NULL,[SubVersion] INTEGER NOT "
    "NULL,[UpdateDate] REAL NOT NULL);",
    "drop table if exists WebPage;",
    "CREATE TABLE [WebPage] ([WebPageID] INTEGER  NOT NULL PRIMARY KEY "
    "AUTOINCREMENT,[TemplateName] NVARCHAR(20)  NOT NULL,[Filename] NVARCHAR(50)  NOT "
    "NULL,[Content] TEXT  NULL,[CreateDate] REAL  NOT NULL);",
};

void TDBMisc::CreateSchema() noexcept {
  ExecSQLList(std::vector<std::string>(SchemaStatements.begin(), SchemaStatements.end()));
  // Declared outside the try, so the rollback in the handler still runs under the lock.
  TDBLockGuard guard(*this);
  try {
    BeginTransaction("DEFERRED");
    Execute(
        "Insert Into [DBVersion]([Name],[MainVersion],[SubVersion],[UpdateDate]) "
        "values(\"Misc\",1,0,julianday(datetime(\"now\",\"localtime\")));");
    bool first = true;
    for (const TEmbeddedFile& page : SeedTemplates()) {
      // The home page is dated one day after the others.
      const char* day = first ? "2016-09-09" : "2016-09-08";
      first = false;
      Execute(
          "Insert Into [WebPage]([TemplateName],[Filename],[Content],[CreateDate]) "
          "values(\"Default\",?1,?2,julianday(date(?3,\"localtime\")));",
          {std::string(page.FileName), std::string(page.Content), std::string(day)});
    }
    Commit();
  } catch (const std::exception& e) {
    RollbackLogged(e);
  }
}

std::string TDBMisc::LoadTemplate(std::string_view fileName) noexcept {
  return LoadTemplate("Default", fileName);
}

std::string TDBMisc::LoadTemplate(std::string_view templateName,
                                  std::string_view fileName) noexcept {
  return GetString(
      "select Content from WebPage where TemplateName=?1 and Filename=?2 order by WebPageID "
      "limit 1",
      {std::string(templateName), std::string(fileName)});
}

bool TDBMisc::AddTemplateSet(std::string_view templateName,
                             const std::vector<TEmbeddedFile>& pages) noexcept {
  TDBLockGuard guard(*this);
  try {
    // IMMEDIATE takes SQLite's write lock before the check, so no other connection can add the
    // same set between the select and the inserts.
    BeginTransaction("IMMEDIATE");
    const bool present =
        !GetString("select TemplateName from WebPage where TemplateName=?1 limit 1",
                   {std::string(templateName)})
             .empty();
    if (!present)
      for (const TEmbeddedFile& page : pages)
        Execute(
            "Insert Into [WebPage]([TemplateName],[Filename],[Content],[CreateDate]) "
            "values(?1,?2,?3,julianday(datetime(\"now\",\"localtime\")));",
            {std::string(templateName), std::string(page.FileName), std::string(page.Content)});
    Commit();
    return !present;
  } catch (const std::exception& e) {
    RollbackLogged(e);
    return false;
  }
}

std::vector<std::string> TDBMisc::TemplateNames() noexcept {
  std::vector<std::string> names;
  try {
    // Grouping gives each set once, and its lowest WebPageID decides its place: a set with rows 1
    // to 8 comes before one with rows 9 to 12.
    for (TSQLiteTable t = Query(
             "select TemplateName from WebPage group by TemplateName order by min(WebPageID)");
         !t.Eof(); t.Next())
      names.push_back(t.FieldAsString(0));
  } catch (const std::exception&) {
    // Stepping can fail halfway, and a partial list would look complete.
    names.clear();
  }
  return names;
}

}  // namespace quorin
