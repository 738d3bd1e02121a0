/*
 * Finds a file under a folder from a relative path, ignoring ASCII case. The path is split and
 * checked as text first, then each segment is matched against a listing of the directory reached
 * so far, and the result is resolved and checked to lie inside the folder. Listings are cached per
 * directory and shared between threads under a reader-writer lock. An empty path means not found,
 * whatever the reason.
 */
#include "FileLookup.h"

#include <mutex>
#include <vector>

#include "core/Text.h"

namespace quorin {

namespace fs = std::filesystem;

namespace {

// The path's segments, or nothing when one of them may not appear.
bool SplitSegments(std::string_view path, std::vector<std::string>& out) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  std::string seg;
  auto flush = [&]() -> bool {
    if (seg == "..") return false;
    if (!seg.empty() && seg != ".") out.push_back(seg);
    seg.clear();
    return true;
  };
  for (char c : path) {
    if (c == '\0' || c == ':') return false;  // no NULs, no drive letters or streams
    if (c == '/' || c == '\\') {
      if (!flush()) return false;
    } else {
      seg += c;
    }
  }
  return flush() && !out.empty();
}

// Compares whole components, so /srv/www2 does not count as inside /srv/www, as it would with a
// text prefix.
bool Inside(const fs::path& base, const fs::path& p) {
  auto b = base.begin(), e = base.end();
  auto i = p.begin();
  for (; b != e; ++b, ++i)
    if (i == p.end() || *i != *b) return false;
  return true;
}

}  // namespace

std::string TFileLookup::Match(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  // Read before the listing, so a change made while listing leaves an older time in the cache and
  // the next call lists again.
  const auto modified = fs::last_write_time(dir, ec);
  if (ec) return {};
  const std::string key = dir.string();
  const std::string lower = AsciiLower(name);
  {
    std::shared_lock read(mutex_);
    auto it = listings_.find(key);
    if (it != listings_.end() && it->second.settled && it->second.modified == modified) {
      auto found = it->second.byLowerName.find(lower);
      return found == it->second.byLowerName.end() ? std::string() : found->second;
    }
  }
  // A directory changed within the last second may change again without its timestamp moving, so
  // such a listing answers this call but is not reused.
  TListing listing{
      modified, fs::file_time_type::clock::now() - modified > std::chrono::seconds(1), {}};
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string real = entry.path().filename().string();
    listing.byLowerName.emplace(AsciiLower(real), real);
  }
  if (ec) return {};
  std::string result;
  if (auto found = listing.byLowerName.find(lower); found != listing.byLowerName.end())
    result = found->second;
  std::unique_lock write(mutex_);
  listings_[key] = std::move(listing);
  return result;
}

fs::path TFileLookup::Find(const fs::path& folder, std::string_view relativePath) {
  std::vector<std::string> segments;
  if (!SplitSegments(relativePath, segments)) return {};
  std::error_code ec;
  const fs::path base = fs::canonical(folder, ec);
  if (ec) return {};
  fs::path p = base;
  for (const auto& seg : segments) {
    const std::string real = Match(p, seg);
    if (real.empty()) return {};
    p /= real;
  }
  // Symbolic links may point anywhere: the file must really lie inside.
  const fs::path resolved = fs::canonical(p, ec);
  // The folder itself passes Inside; the regular-file check turns it away, along with other
  // directories.
  if (ec || !Inside(base, resolved) || !fs::is_regular_file(resolved, ec)) return {};
  return resolved;
}

}  // namespace quorin
