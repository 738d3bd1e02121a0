/*
 * Moves the rows of a vote database file into PostgreSQL, table by table. CopyToPostgres checks
 * the direction and that the target is empty, creates the schema, then walks kTables inside one
 * transaction. For each table the file has, CopyTable reads pages and inserts the rows with their
 * old numbers, and ContinueIdentity then moves the server's sequence past them. An exception on
 * the way rolls the transaction back and ends up as the text in `error`.
 */
#include "Migration.h"

#include <cctype>
#include <set>
#include <stdexcept>

#include "core/Text.h"
#include "data/postgres/PgSchema.h"

namespace quorin {

namespace {

struct TCopiedTable {
  const char* Name;
  const char* Identity;  // its AUTOINCREMENT column, or null
};

// Copied in this order: Poll, User and Target come before JoinTarget and JoinUser, whose rows
// refer to them by number.
constexpr TCopiedTable kTables[] = {
    {"DBVersion", "DBVersionID"},
    {"Poll", "PollID"},
    {"User", "UserID"},
    {"Target", "TargetID"},
    {"JoinTarget", "JoinTargetID"},
    {"JoinUser", "JoinUserID"},
    {"Attachment", "AttachmentID"},
    {"QuorinGuestVote", nullptr},
    {"QuorinKey", nullptr},
    {"QuorinAdmin", nullptr},
    {"QuorinAudit", "AuditID"},
    {"QuorinVoid", "VoidID"},
    {"QuorinVoidedVote", nullptr},
    {"QuorinBallotSign", nullptr},
    {"QuorinLog", "LogID"},
    {"QuorinLogVote", nullptr},
    {"QuorinLogHead", "HeadID"},
};
// A table of 12000 rows takes three reads with rows and a fourth, empty one that ends the loop.
constexpr int64_t kRowsPerRead = 5000;

// Reads sqlite_master, so it can be asked of the file only, not of the server.
bool HasTable(TDBQuorin& db, const std::string& name) {
  return db.QueryInt64("select count(*) from sqlite_master where type='table' and name=?1",
                       {name}) > 0;
}

// SQLite stores a type with each value rather than with the column, so the type is chosen anew for
// each field. NULL stays NULL instead of turning into 0 or an empty text.
TSqlValue ValueOf(const TSQLiteTable& rows, int column) {
  if (rows.FieldIsNull(column)) return nullptr;
  switch (rows.Storage(column)) {
    case TSQLiteTable::TStorage::Integer:
      return rows.FieldAsInteger(column);
    case TSQLiteTable::TStorage::Float:
      return rows.FieldAsDouble(column);
    default:
      return rows.FieldAsString(column);
  }
}

// The columns of the server's table, in lower case.
std::set<std::string> ServerColumns(TDBQuorin& to, const std::string& table) {
  std::set<std::string> names;
  // The name is bound in lower case because PostgreSQL folds unquoted names that way, and
  // information_schema holds the folded form.
  TSQLiteTable rows = to.Query(
      "select column_name from information_schema.columns where "
      "table_schema=current_schema() and table_name=?1",
      {AsciiLower(table)});
  for (; !rows.Eof(); rows.Next()) names.insert(AsciiLower(rows.FieldAsString(0)));
  return names;
}

// A column's name is put in the insert's text: only letters, digits and
// "_", so a file cannot change what that statement does.
bool IsPlainName(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  // The cast matters: isalnum is undefined for a negative char, which a byte of a non-ASCII name
  // can be.
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Copies one table in pages by rowid (the guard's table, which has none,
// at once: it holds only the claims of one interval).
void CopyTable(TDBQuorin& from, TDBQuorin& to, const std::string& table,
               const std::function<void(const std::string&, int64_t)>& progress) {
  const bool paged = table != "QuorinGuestVote";
  // Starting at -1 lets `rowid>?1` take a row numbered 0 as well.
  int64_t last = -1, copied = 0;
  for (;;) {
    TSQLiteTable rows = paged ? from.Query("select rowid as QuorinRow,* from [" + table +
                                               "] where rowid>?1 order by rowid limit ?2",
                                           {last, kRowsPerRead})
                              : from.Query("select 0 as QuorinRow,* from [" + table + "]");
    // Ends a paged copy once the last row is behind, and leaves an empty table before `progress`
    // is called.
    if (rows.Eof()) return;
    const std::set<std::string> known = ServerColumns(to, table);
    std::string columns, marks;
    // Column 0 is QuorinRow, so the table's own columns start at 1 and a column's index is also
    // its placeholder number. Columns a and b give "[a],[b]" and "?1,?2".
    for (int c = 1; c < rows.ColumnCount(); ++c) {
      const std::string name = rows.ColumnName(c);
      // Checked before the name enters the statement. The throw leaves the whole copy, so tables
      // copied earlier are rolled back too.
      if (!IsPlainName(name) || !known.contains(AsciiLower(name)))
        throw std::runtime_error("The table " + table +
                                 " of the vote database file has a column the PostgreSQL "
                                 "schema does not have; nothing was copied");
      columns += (c > 1 ? "," : "") + std::string("[") + name + "]";
      marks += (c > 1 ? ",?" : "?") + std::to_string(c);
    }
    const std::string insert =
        "insert into [" + table + "] (" + columns + ") values (" + marks + ")";
    for (; !rows.Eof(); rows.Next()) {
      TSqlParams values;
      for (int c = 1; c < rows.ColumnCount(); ++c) values.push_back(ValueOf(rows, c));
      to.Execute(insert, values);
      // The next page starts after this rowid, which is why the query must sort by it.
      last = rows.FieldAsInteger(0);
      ++copied;
    }
    if (progress) progress(table, copied);
    // The unpaged query has no lower bound, so another turn would read and insert the same rows
    // again.
    if (!paged) return;
  }
}

// The identity continues after the file's AUTOINCREMENT counter (or its
// highest row, whichever is higher).
void ContinueIdentity(TDBQuorin& from, TDBQuorin& to, const TCopiedTable& t) {
  const int64_t counter =
      from.QueryInt64("select seq from sqlite_sequence where name=?1", {std::string(t.Name)});
  const int64_t highest =
      from.QueryInt64("select max([" + std::string(t.Identity) + "]) from [" + t.Name + "]");
  // With a counter of 12 and a highest row of 9, setval gets 12 and true, and the next row is 13.
  // With no rows and no counter it gets 1 and false, because a sequence cannot be set to 0, and
  // the first row is 1.
  const int64_t next = std::max<int64_t>({counter, highest, 0});
  to.Query("select setval(pg_get_serial_sequence(?1,?2)::regclass,?3,?4)",
           {AsciiLower(t.Name) == "user" ? std::string("\"user\"") : AsciiLower(t.Name),
            AsciiLower(t.Identity), std::max<int64_t>(next, 1), std::string(next > 0 ? "t" : "f")});
}

}  // namespace

bool CopyToPostgres(TDBQuorin& from, TDBQuorin& to, std::string& error,
                    const std::function<void(const std::string&, int64_t)>& progress) noexcept {
  if (!to.IsPostgres() || from.IsPostgres()) {
    error = "The copy goes from a vote database file to a PostgreSQL database";
    return false;
  }
  try {
    // HasSchema comes first because the count would fail on missing tables. Only users above 0
    // count, so a seed row at 0 does not make a new database look used.
    if (to.HasSchema() &&
        to.QueryInt64("select (select count(*) from Poll)+(select count(*) from User where "
                      "UserID>0)+(select count(*) from JoinUser)") > 0) {
      error =
          "The PostgreSQL database already holds polls, users or votes: the copy goes into "
          "an empty database only";
      return false;
    }
    to.CreateSchema();
    to.EnsureIndexes();
    // Asked again after the creation, so that a schema that did not come into being is reported
    // here and not as a failed insert.
    if (!to.HasSchema()) {
      error = "The tables could not be created on the PostgreSQL server (see the log)";
      return false;
    }
    // Taken before the transaction begins and released after the commit or rollback, so both
    // happen under the lock.
    TDBLockGuard lock(to);
    to.BeginTransaction("IMMEDIATE");
    try {
      // The new schema's seed rows give way to the file's own.
      to.Execute("delete from DBVersion");
      // A seed user left in place could clash with a row of the file that has the same number.
      to.Execute("delete from User");
      for (const TCopiedTable& t : kTables) {
        if (!HasTable(from, t.Name)) continue;
        CopyTable(from, to, t.Name, progress);
        // Must follow the table's rows. PostgreSQL does not undo setval on a rollback, but a later
        // run sets the sequence again.
        if (t.Identity) ContinueIdentity(from, to, t);
      }
      to.Commit();
    } catch (...) {
      // Rolls back while the lock is still held, then passes the exception on to the outer
      // handler, which fills `error`.
      to.Rollback();
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace quorin
