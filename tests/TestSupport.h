// Helpers shared by the tests: a temporary folder and a capture of the
// program log.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/Log.h"

namespace quorin::test {

// Where a scratch folder lives: the tests' temporary folder (TMPDIR, which
// the test runner points at memory when it can, so syncs cost nothing), or
// a disk, for tests about what survives a kill or a copy (/var/tmp).
enum class TStorage { Scratch, Disk };

// A fresh folder, removed with its content when the object goes.
class TTempDir {
 public:
  explicit TTempDir(TStorage storage = TStorage::Scratch);
  ~TTempDir();
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Makes a log in a temporary folder the program log for its lifetime.
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  // The messages logged so far (UTF-8, without the date and time).
  std::vector<std::string> Messages() const;

 private:
  TTempDir dir_;
  TLogFile log_;
};

// How often `what` occurs in `text` (overlapping occurrences counted).
size_t Occurrences(const std::string& text, const std::string& what);

// The whole file as bytes ("" when missing).
std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace quorin::test
