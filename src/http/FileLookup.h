// Finds request paths as files under a folder on a case-sensitive file
// system. Requests arrive lower-cased while the site's files keep their case
// ("Home.gif", "Template/Default/inc"), so every path component matches
// without regard to ASCII case. A path that would lead outside the folder (a
// ".." segment, an absolute path, a backslash trick, a symbolic link that
// points elsewhere) finds nothing.
//
// Directory listings are cached and re-read when a directory's modification
// time changes, so files the administrator adds while the service runs are
// found at once and a large attachment folder is not listed per request.
// Thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quorin {

class TFileLookup {
 public:
  // The regular file that `relativePath` ("/" or "\" separated) names under
  // `folder`, or an empty path.
  std::filesystem::path Find(const std::filesystem::path& folder, std::string_view relativePath);

 private:
  struct TListing {
    std::filesystem::file_time_type modified;
    // False when the listing was read so soon after the last change that a
    // further change could carry the same time stamp: then it is re-read.
    bool settled = false;
    std::map<std::string, std::string> byLowerName;  // lower-cased -> real name (first wins)
  };
  // The real name of the entry of `dir` matching `name` without regard to
  // case, or "".
  std::string Match(const std::filesystem::path& dir, const std::string& name);

  std::shared_mutex mutex_;
  std::map<std::string, TListing> listings_;
};

}  // namespace quorin
