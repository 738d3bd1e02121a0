/*
 * Copies a query result into memory and converts its values on reading. Fill takes rows from a
 * SQLite statement, while AddColumn, AddRow and SetText build the same structure by hand. Either
 * way a column has one storage class for all its rows, and that class decides which cell member is
 * written and later read. The reading methods work on the current row and share Cell for the
 * end-of-table check.
 */
#include "SqliteTable.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "SqliteError.h"
#include "core/Text.h"

namespace quorin {

namespace {

TSQLiteTable::TStorage StorageOf(sqlite3_stmt* stmt, int col) {
  using S = TSQLiteTable::TStorage;
  const char* declared = sqlite3_column_decltype(stmt, col);
  if (declared) {
    // The match is on the whole declared type, so INT or VARCHAR(20) becomes text, and reading
    // such a column as a number raises.
    std::string t = AsciiUpper(declared);
    if (t == "INTEGER" || t == "BOOLEAN") return S::Integer;
    if (t == "NUMERIC" || t == "FLOAT" || t == "DOUBLE" || t == "REAL") return S::Float;
    if (t == "BLOB") return S::Bytes;
    return S::Text;
  }
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return S::Integer;
    case SQLITE_FLOAT:
      return S::Float;
    case SQLITE_BLOB:
      return S::Bytes;
    default:
      return S::Text;  // text, and NULL in the first row
  }
}

}  // namespace

void TSQLiteTable::Fill(sqlite3_stmt* stmt, std::string_view sql) {
  sqlite3* db = sqlite3_db_handle(stmt);
  for (;;) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY) throw ESqliteException("Could not prepare SQL statement", rc);
    if (rc != SQLITE_ROW)
      throw ESqliteException(
          "Could not retrieve data \"" + std::string(sql) + "\" : " + sqlite3_errmsg(db), rc);
    const int n = sqlite3_column_count(stmt);
    // Columns are recorded with the first row, so a result without rows has no names and
    // FieldIndex reports an empty dataset.
    if (rows_.empty()) {
      for (int c = 0; c < n; ++c) {
        names_.emplace_back(sqlite3_column_name(stmt, c));
        storage_.push_back(StorageOf(stmt, c));
      }
    }
    std::vector<TCell> row(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      TCell& cell = row[static_cast<size_t>(c)];
      // The type is asked before any value is fetched, since SQLite leaves it undefined after a
      // conversion.
      if (sqlite3_column_type(stmt, c) == SQLITE_NULL) continue;
      cell.null = false;
      switch (storage_[static_cast<size_t>(c)]) {
        case TStorage::Integer:
          cell.i = sqlite3_column_int64(stmt, c);
          break;
        case TStorage::Float:
          cell.f = sqlite3_column_double(stmt, c);
          break;
        case TStorage::Text:
        case TStorage::Bytes: {
          // The pointer is fetched before the length, and the length is passed on, so embedded
          // zero bytes survive.
          const void* p = sqlite3_column_blob(stmt, c);
          cell.s.assign(static_cast<const char*>(p),
                        static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
          break;
        }
      }
    }
    rows_.push_back(std::move(row));
  }
  row_ = 0;
}

void TSQLiteTable::AddColumn(std::string name, TStorage storage) {
  names_.push_back(std::move(name));
  storage_.push_back(storage);
}

void TSQLiteTable::AddRow() {
  // The row gets one null cell per column known now, which is why the columns must be added first.
  rows_.emplace_back(names_.size());
  row_ = 0;
}

void TSQLiteTable::SetText(int column, std::string_view text) {
  // Values go into the row added last, not the current row, which AddRow resets to the first.
  TCell& cell = rows_.back().at(static_cast<size_t>(column));
  cell.null = false;
  switch (storage_[static_cast<size_t>(column)]) {
    case TStorage::Integer:
      // The copy supplies the terminating zero that a string_view lacks. Parsing stops at the
      // first unsuitable character: "12x" gives 12, "x" gives 0.
      cell.i = std::strtoll(std::string(text).c_str(), nullptr, 10);
      break;
    case TStorage::Float:
      cell.f = std::strtod(std::string(text).c_str(), nullptr);
      break;
    default:
      cell.s.assign(text);
  }
}

int TSQLiteTable::FieldIndex(std::string_view name) const {
  if (names_.empty())
    throw ESqliteException("Field " + std::string(name) + " Not found. Empty dataset");
  // When a join returns two columns of the same name, the first one wins.
  for (size_t i = 0; i < names_.size(); ++i)
    if (EqualsNoCase(names_[i], name)) return static_cast<int>(i);
  throw ESqliteException("Field not found in dataset: " + std::string(name));
}

const TSQLiteTable::TCell& TSQLiteTable::Cell(int index) const {
  if (Eof()) throw ESqliteException("Table is at End of File");
  // A column index out of range raises std::out_of_range, not ESqliteException.
  return rows_[row_].at(static_cast<size_t>(index));
}

bool TSQLiteTable::FieldIsNull(int index) const {
  return Cell(index).null;
}

std::string TSQLiteTable::FieldAsString(int index) const {
  const TCell& cell = Cell(index);
  if (cell.null) return {};
  switch (Storage(index)) {
    case TStorage::Integer:
      return std::to_string(cell.i);
    case TStorage::Float: {
      char buf[40];
      // So 2.0 reads as "2" and 0.1 as "0.1".
      std::snprintf(buf, sizeof buf, "%.15g", cell.f);
      return buf;
    }
    default:
      return cell.s;
  }
}

int64_t TSQLiteTable::FieldAsInteger(int index) const {
  const TCell& cell = Cell(index);
  // NULL is handled before the storage check, so a null cell in a text column reads as 0 instead
  // of raising.
  if (cell.null) return 0;
  TStorage s = Storage(index);
  if (s == TStorage::Text || s == TStorage::Bytes)
    throw ESqliteException("Not an integer or numeric field");
  // Fractions are cut toward zero: 2.7 gives 2 and -2.7 gives -2.
  return s == TStorage::Integer ? cell.i : static_cast<int64_t>(std::trunc(cell.f));
}

double TSQLiteTable::FieldAsDouble(int index) const {
  const TCell& cell = Cell(index);
  if (cell.null) return 0;
  TStorage s = Storage(index);
  if (s == TStorage::Text || s == TStorage::Bytes)
    throw ESqliteException("Not an integer or numeric field");
  return s == TStorage::Integer ? static_cast<double>(cell.i) : cell.f;
}

}  // namespace quorin
