/*
 * Holds an INI file as a list of raw lines, so comments, blank lines and unknown keys survive a
 * change. Load fills the list, Read and Write search it on each call, and a change reaches the
 * disk only with Save. Lines stay in the file's GB18030; values are converted to and from UTF-8 at
 * Read and Write.
 */
#include "IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Text.h"

namespace quorin {

namespace {

constexpr size_t npos = std::string::npos;

// The section name when the line is a header, else nothing.
std::optional<std::string> HeaderName(std::string_view line) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  // Text after the bracket is ignored: "[Global] ; x" names the section Global.
  size_t close = t.find(']');
  if (close == npos) return std::nullopt;
  return Trim(std::string_view(t).substr(1, close - 1));
}

// Splits "key=value"; nothing when the line has no '=' or is a comment.
bool SplitKey(std::string_view line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  // Only the first '=' splits, so a value may itself contain '='.
  size_t eq = t.find('=');
  if (eq == npos) return false;
  key = Trim(std::string_view(t).substr(0, eq));
  value = Trim(std::string_view(t).substr(eq + 1));
  return true;
}

}  // namespace

void TIniFile::Load(const std::filesystem::path& file) {
  // Cleared before opening, so a file that cannot be opened leaves an empty list, not the previous
  // content.
  lines_.clear();
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Line ends are stripped here and Save adds CR LF to every line, so a file with bare LF comes
    // out with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(std::move(line));
    start = end + 1;
  }
}

size_t TIniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    auto name = HeaderName(lines_[i]);
    if (name && EqualsNoCase(*name, section)) return i;
  }
  return npos;
}

std::optional<std::string> TIniFile::Read(std::string_view section, std::string_view key) const {
  size_t header = FindSection(section);
  if (header == npos) return std::nullopt;
  std::string k, v;
  // The search ends at the next header: the first section of that name counts, and in it the first
  // matching key.
  for (size_t i = header + 1; i < lines_.size() && !HeaderName(lines_[i]); ++i)
    if (SplitKey(lines_[i], k, v) && EqualsNoCase(k, key)) return Gb18030ToUtf8(v);
  return std::nullopt;
}

void TIniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + Utf8ToGb18030(value);
  size_t header = FindSection(section);
  if (header == npos) {
    std::string header = "[";
    header.append(section).append("]");
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
    return;
  }
  // Starting at the header puts the first key of an empty section directly below it. Otherwise a
  // new key follows the last existing one, ahead of any blank lines that separate the next
  // section.
  size_t lastKey = header;
  std::string k, v;
  for (size_t i = header + 1; i < lines_.size() && !HeaderName(lines_[i]); ++i) {
    if (!SplitKey(lines_[i], k, v)) continue;
    if (EqualsNoCase(k, key)) {
      lines_[i] = std::move(line);
      return;
    }
    lastKey = i;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), std::move(line));
}

bool TIniFile::Save(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& l : lines_) text += l + "\r\n";
  // The text goes to a temporary file beside the target, is synced, and then renamed over it, so a
  // failed write leaves the old file whole. Syncing before the rename keeps a crash from leaving
  // the name on unfinished data.
  const std::string tmp = file.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == text.size() && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace quorin
