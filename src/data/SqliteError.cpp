#include "SqliteError.h"

namespace quorin {

TCounter& DatabaseErrors() {
  static TCounter& errors = ProgramMetrics().Counter(
      "quorin_database_errors_total",
      "Errors of the database engine (a statement, a connection, a commit that failed).");
  return errors;
}

TCounter& DatabaseReconnects() {
  static TCounter& reconnects = ProgramMetrics().Counter(
      "quorin_database_reconnects_total",
      "Connections to the database server opened again after one was lost.");
  return reconnects;
}

namespace {
// Shown from the start, at 0.
[[maybe_unused]] const bool registered = (DatabaseErrors(), DatabaseReconnects(), true);
}  // namespace

}  // namespace quorin
