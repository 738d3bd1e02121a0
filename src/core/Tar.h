// tar archives (POSIX pax/ustar), written and read as streams: a file goes
// in and comes out in pieces, never whole in memory. Only regular files and
// folders; names are relative, '/'-separated UTF-8, any length (a pax
// header carries names over 99 bytes and sizes of 8 GiB and more). GNU tar
// and bsdtar read what TTarWriter writes.
//
// TTarReader takes outside input: a damaged or hostile archive ends in
// ETarError (bad checksum, truncation, an entry type other than a file or a
// folder, a name that is absolute, empty or climbs with ".."), never in
// reading or allocating beyond what its headers can honestly describe.
//
// Neither class is shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorin {

class ETarError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TTarWriter {
 public:
  // Bytes go to `sink`, which throws when it cannot write them.
  using TSink = std::function<void(const char* data, size_t size)>;
  explicit TTarWriter(TSink sink) : sink_(std::move(sink)) {}

  // Adds the file at `file` under `name`, mode `mode`; returns the SHA-256
  // of its bytes. Throws ETarError when the file cannot be read or changes
  // size while it is read.
  std::string AddFile(const std::string& name, const std::filesystem::path& file,
                      unsigned mode = 0644);
  void AddText(const std::string& name, std::string_view bytes, unsigned mode = 0644);
  void AddFolder(const std::string& name, unsigned mode = 0755);
  // The end-of-archive blocks; nothing may be added afterwards.
  void Finish();

 private:
  void Header(const std::string& name, char type, uint64_t size, unsigned mode);
  void Pad(uint64_t size);
  TSink sink_;
};

struct TTarEntry {
  std::string Name;  // checked: relative, no "..", no empty part; no trailing '/'
  bool Folder = false;
  uint64_t Size = 0;
  unsigned Mode = 0;
};

class TTarReader {
 public:
  explicit TTarReader(std::istream& in) : in_(in) {}

  // The next entry (after skipping what is left of the previous one's
  // bytes); false at the end-of-archive block.
  bool Next(TTarEntry& entry);
  // The current entry's bytes, in pieces, to `sink`; returns their SHA-256.
  std::string ReadData(const std::function<void(const char*, size_t)>& sink);

 private:
  void ReadBlock(char* block);
  void Skip(uint64_t size);
  std::istream& in_;
  uint64_t left_ = 0;  // bytes of the current entry not read yet
  uint64_t pad_ = 0;   // its padding to the block
};

// True when `name` is a relative path of plain parts: not empty, not
// absolute, no "." or ".." part, no empty part, no NUL or backslash.
bool IsPlainRelativeName(std::string_view name);

}  // namespace quorin
