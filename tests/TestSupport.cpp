/*
 * Gives tests a scratch folder and reads back what the program logged. TLogCapture builds its log
 * inside its own TTempDir and installs it as the program log until it goes, so captures must not
 * overlap.
 */
#include "TestSupport.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include "core/Text.h"
#include "gtest/gtest.h"

namespace quorin::test {

namespace fs = std::filesystem;

TTempDir::TTempDir(TStorage storage) {
  std::random_device rd;
  std::error_code ec;
  // The error_code overload turns a missing /var/tmp into the fallback instead of an exception.
  const fs::path root = storage == TStorage::Disk && fs::is_directory("/var/tmp", ec)
                            ? fs::path("/var/tmp")
                            : fs::temp_directory_path();
  path_ = root / ("quorin-test-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(path_);
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // Errors are swallowed because a destructor must not throw.
  fs::remove_all(path_, ec);
}

TLogCapture::TLogCapture() : log_(dir_.Path() / "Log", "test") {
  SetProgramLog(&log_);
}

TLogCapture::~TLogCapture() {
  // Uninstalled before the members go, or the program log would point at a destroyed object.
  SetProgramLog(nullptr);
  // A failed test shows what the program logged meanwhile.
  if (::testing::Test::HasFailure())
    for (const auto& m : Messages()) std::cerr << "  logged: " << m << "\n";
}

std::vector<std::string> TLogCapture::Messages() const {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir_.Path() / "Log", ec)) return out;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir_.Path() / "Log")) files.push_back(e.path());
  // Directory order is unspecified; sorting by path makes the result repeatable.
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::istringstream in(Gb18030ToUtf8(ReadFile(f)));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Cuts the 21 characters ahead of the message; shorter lines are kept whole.
      out.push_back(line.size() > 21 ? line.substr(21) : line);
    }
  }
  return out;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace quorin::test
