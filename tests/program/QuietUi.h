// A program front end for tests that shows nothing and answers no question:
// errors and warnings are kept for the test to read, a busy port is given up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "program/Program.h"

namespace quorin::test {

class TQuietUi : public TProgramUi {
 public:
  void ShowError(const std::string& m) override { errors.push_back(m); }
  void ShowWarning(const std::string& m) override { warnings.push_back(m); }
  std::optional<std::string> AskPort(const std::string&, const std::string&,
                                     const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> errors, warnings;
};

}  // namespace quorin::test
