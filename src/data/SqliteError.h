// The error every raising operation of the data layer throws. Its message is
// SQLite's message or one of the layer's own texts, and is what the logging
// operations write to the program log.
#pragma once

#include <stdexcept>
#include <string>

#include "core/Metrics.h"

namespace quorin {

// The database's errors and reconnects as metrics (registered as the
// program starts, so they show before the first).
TCounter& DatabaseErrors();
TCounter& DatabaseReconnects();

class ESqliteException : public std::runtime_error {
 public:
  // Each one raised is counted as a database error in the metrics.
  explicit ESqliteException(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {
    DatabaseErrors().Add();
  }
  // SQLite's result code, or 0 for the layer's own errors.
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace quorin
