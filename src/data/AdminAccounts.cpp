/*
 * Reads and writes the administrator and audit rows through a database object handed in by the
 * caller; nothing is kept here between calls. Adding and removing an administrator run inside
 * RunTransaction and take their result from the number of rows changed there. On SQLite,
 * EnsureAdminTables has to come before the others; CountAdmins alone looks for its table first.
 */
#include "AdminAccounts.h"

namespace quorin {

// A macro, so that it joins the neighbouring string literals into one SQL text at compile time.
#define QUORIN_NOW "julianday(datetime('now','localtime'))"

bool EnsureAdminTables(TDBQuorin& db) noexcept {
  if (db.IsPostgres()) return true;  // part of EnsureIndexes there
  return db.ExecSQLList(
      {"CREATE TABLE IF NOT EXISTS [QuorinAdmin] ([Name] TEXT PRIMARY KEY COLLATE NOCASE,"
       "[Password] TEXT NOT NULL,[CreateDate] REAL NOT NULL);",
       "CREATE TABLE IF NOT EXISTS [QuorinAudit] ([AuditID] INTEGER PRIMARY KEY AUTOINCREMENT,"
       "[CreateDate] REAL NOT NULL,[AdminName] TEXT NOT NULL,[IP] TEXT NOT NULL,"
       "[Action] TEXT NOT NULL,[Detail] TEXT NOT NULL);"});
}

TAdminWrite WriteAdmin(TDBQuorin& db, const std::string& name,
                       const std::string& passwordHash) noexcept {
  bool replaced = false;
  const bool ok = db.RunTransaction([&] {
    // The update comes first: when it touches a row the administrator exists, and only the hash
    // changes, so the stored spelling of the name and CreateDate stay. With no row touched, the
    // insert adds one.
    db.Execute("update QuorinAdmin set Password=?2 where Name=?1", {name, passwordHash});
    replaced = db.Changes() > 0;
    if (!replaced)
      db.Execute("insert into QuorinAdmin (Name,Password,CreateDate) values (?1,?2," QUORIN_NOW ")",
                 {name, passwordHash});
  });
  if (!ok) return TAdminWrite::Failed;
  return replaced ? TAdminWrite::Replaced : TAdminWrite::Added;
}

bool RemoveAdmin(TDBQuorin& db, const std::string& name) noexcept {
  int64_t changed = 0;
  const bool ok = db.RunTransaction([&] {
    db.Execute("delete from QuorinAdmin where Name=?1", {name});
    changed = db.Changes();
  });
  // A delete that matched no row can commit as well, so the row count has to tell a missing name
  // from a removed one.
  return ok && changed > 0;
}

int64_t CountAdmins(TDBQuorin& db) noexcept {
  // PostgreSQL folds unquoted names to lower case, hence the different spelling in its catalogue.
  const char* exists =
      db.IsPostgres()
          ? "select count(*) from information_schema.tables where "
            "table_schema=current_schema() and table_name='quorinadmin'"
          : "select count(*) from sqlite_master where type='table' and name='QuorinAdmin'";
  if (db.GetInt64(exists) == 0) return 0;
  return db.GetInt64("select count(*) from QuorinAdmin");
}

std::vector<TAdminRow> ReadAdmins(TDBQuorin& db) noexcept {
  std::vector<TAdminRow> rows;
  auto table = db.GetTable("select Name,CreateDate from QuorinAdmin order by Name");
  if (!table) return rows;
  for (; !table->Eof(); table->Next())
    rows.push_back({table->FieldAsString(0), table->FieldAsDouble(1)});
  return rows;
}

std::optional<std::pair<std::string, std::string>> FindAdmin(TDBQuorin& db,
                                                             const std::string& name) noexcept {
  auto table = db.GetTable("select Name,Password from QuorinAdmin where Name=?1", {name});
  if (!table || table->Eof()) return std::nullopt;
  return std::make_pair(table->FieldAsString(0), table->FieldAsString(1));
}

bool AppendAudit(TDBQuorin& db, const std::string& adminName, const std::string& ip,
                 const std::string& action, const std::string& detail) noexcept {
  return db.ExecSQL(
      "insert into QuorinAudit (CreateDate,AdminName,IP,Action,Detail) values "
      "(" QUORIN_NOW ",?1,?2,?3,?4)",
      {adminName, ip, action, detail});
}

int64_t CountAudit(TDBQuorin& db) noexcept {
  return db.GetInt64("select count(*) from QuorinAudit");
}

std::vector<TAuditRow> ReadAudit(TDBQuorin& db, int64_t offset, int64_t count) noexcept {
  std::vector<TAuditRow> rows;
  // Ordering by AuditID rather than by date keeps the order of insertion even when the clock is
  // set back. With offset 100 and count 50 come the 101st to the 150th newest.
  auto table = db.GetTable(
      "select AuditID,CreateDate,AdminName,IP,Action,Detail from QuorinAudit order by AuditID "
      "desc limit ?2 offset ?1",
      {offset, count});
  if (!table) return rows;
  for (; !table->Eof(); table->Next())
    rows.push_back({table->FieldAsInteger(0), table->FieldAsDouble(1), table->FieldAsString(2),
                    table->FieldAsString(3), table->FieldAsString(4), table->FieldAsString(5)});
  return rows;
}

}  // namespace quorin
