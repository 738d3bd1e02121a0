// The error every raising operation of the data layer throws. Its message is
// SQLite's message or one of the layer's own texts, and is what the logging
// operations write to the program log.
#pragma once

#include <stdexcept>
#include <string>

namespace quorin {

class ESqliteException : public std::runtime_error {
 public:
  explicit ESqliteException(const std::string& message, int code = 0)
      : std::runtime_error(message), code_(code) {}
  // SQLite's result code, or 0 for the layer's own errors.
  int Code() const { return code_; }

 private:
  int code_;
};

}  // namespace quorin
