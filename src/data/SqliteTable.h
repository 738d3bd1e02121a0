// TSQLiteTable: a query result held completely in memory.
//
// Each column gets a storage class once, from its declared type when the
// first row arrives: INTEGER/BOOLEAN -> integer; NUMERIC/FLOAT/DOUBLE/REAL ->
// float; BLOB -> bytes; any other declared type -> text; no declared type (an
// expression) -> the SQLite type of the value in the first row.
//
// A table is a value owned by whoever ran the query; reading it is not
// thread-safe (each request works on its own result). Reads raise
// ESqliteException with the texts below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace quorin {

class TSQLiteTable {
 public:
  enum class TStorage { Integer, Float, Text, Bytes };

  // Reads every remaining row of a prepared statement. Raises with the
  // layer's texts (see TDataBase::Query); the caller finalizes.
  void Fill(sqlite3_stmt* stmt, std::string_view sql);

  int RowCount() const { return static_cast<int>(rows_.size()); }
  int ColumnCount() const { return static_cast<int>(names_.size()); }
  const std::string& ColumnName(int index) const { return names_.at(static_cast<size_t>(index)); }

  void MoveFirst() { row_ = 0; }
  void Next() {
    if (row_ < rows_.size()) ++row_;
  }
  bool Eof() const { return row_ >= rows_.size(); }

  // Index of the named column, any ASCII case. Raises "Field not found in
  // dataset: " + name, or "Field " + name + " Not found. Empty dataset" when
  // the result has no columns.
  int FieldIndex(std::string_view name) const;

  // The current row's value as text: absent -> ""; integer -> decimal;
  // float -> shortest form with up to 15 significant digits; text and bytes
  // as stored. Raises "Table is at End of File" at the end.
  std::string FieldAsString(int index) const;
  std::string FieldAsString(std::string_view name) const { return FieldAsString(FieldIndex(name)); }

  // The current row's value as integer: absent -> 0; integer -> itself;
  // float -> truncated. A value of a text or bytes column raises "Not an
  // integer or numeric field".
  int64_t FieldAsInteger(int index) const;
  int64_t FieldAsInteger(std::string_view name) const { return FieldAsInteger(FieldIndex(name)); }

  // The current row's value as a float: absent -> 0; text and bytes raise
  // like FieldAsInteger.
  double FieldAsDouble(int index) const;
  double FieldAsDouble(std::string_view name) const { return FieldAsDouble(FieldIndex(name)); }

  bool FieldIsNull(int index) const;

  // A result built from another engine's rows: every column first, then
  // each row, whose values start absent. SetText stores a value given as
  // text in the column's storage (an integer or float column parses it).
  void AddColumn(std::string name, TStorage storage);
  void AddRow();
  void SetText(int column, std::string_view text);
  TStorage Storage(int index) const { return storage_.at(static_cast<size_t>(index)); }

 private:
  struct TCell {
    bool null = true;
    int64_t i = 0;
    double f = 0;
    std::string s;  // text or bytes
  };
  const TCell& Cell(int index) const;

  std::vector<std::string> names_;
  std::vector<TStorage> storage_;
  std::vector<std::vector<TCell>> rows_;
  size_t row_ = 0;
};

}  // namespace quorin
