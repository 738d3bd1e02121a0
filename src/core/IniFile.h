// A small INI file: "[Section]" headers and "Key=Value" lines. Sections and keys match without
// regard to ASCII case. Lines are kept as raw bytes, so everything the program does not change is
// written back exactly as it was read; values are returned and taken as UTF-8 and stored as GB18030
// in the file. Lines end in CR LF when written.
//
// Not thread-safe; one owner at a time. Never raises except std::bad_alloc.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

class TIniFile {
 public:
  // Loads the file; a missing or unreadable file loads as empty.
  void Load(const std::filesystem::path& file);

  // The value of Key in Section (blanks around it removed), or nothing.
  std::optional<std::string> Read(std::string_view section, std::string_view key) const;

  // Replaces the key's line in place, or appends it after the section's last
  // key line, or appends the section with the key at the end of the file.
  void Write(std::string_view section, std::string_view key, std::string_view value);

  // Writes the lines to a temporary file beside the target, flushes it to
  // disk and renames it over the target, so a crash or a full disk leaves
  // either the old file or the new one. Returns false on any failure.
  bool Save(const std::filesystem::path& file) const;

 private:
  // Index of the section's header line, or npos.
  size_t FindSection(std::string_view section) const;
  std::vector<std::string> lines_;  // raw GB18030 bytes, without line ends
};

}  // namespace quorin
