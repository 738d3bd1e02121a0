/*
 * Writes and reads tar streams as 512-byte headers, each followed by its data and zero padding to
 * the next block. The writer puts a pax header in front when a name or size does not fit the ustar
 * fields, and hashes file bytes on their way to the sink. The reader checks each header, merges a
 * preceding pax header into it and keeps the count of unread data and padding, which ties its two
 * public methods together: fetch an entry, then optionally read its bytes before fetching the
 * next.
 */
#include "Tar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <vector>

#include "Sha256.h"

namespace quorin {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kMaxOctalSize = 077777777777ULL;  // what 11 octal digits hold
// Bounds what the reader allocates for pax records on the word of a header.
constexpr uint64_t kMaxPaxHeader = 64 * 1024;

using TBlock = std::array<char, kBlock>;

void PutOctal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL, as ustar writers do.
  std::string digits(width - 1, '0');
  // Fills from the right and leaves leading zeros: width 8 and mode 0644 give "0000644". Digits
  // beyond the width would be lost, so Header sends larger sizes through a pax record.
  for (size_t i = width - 1; i-- > 0 && value; value >>= 3) digits[i] = char('0' + (value & 7));
  std::memcpy(field, digits.data(), width - 1);
  field[width - 1] = '\0';
}

std::optional<uint64_t> ParseOctal(const char* field, size_t width) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Up to this limit, eight times the value plus 7 still fits in 64 bits.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + uint64_t(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  // A blank or all-NUL field is an error, not zero.
  if (!any) return std::nullopt;
  return value;
}

// The checksum's own eight bytes count as blanks, so the sum is the same before the writer fills
// them in and after the reader loads them.
unsigned HeaderSum(const TBlock& block) {
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? unsigned(' ') : static_cast<unsigned char>(block[i]);
  return sum;
}

// One pax record: "<length> <key>=<value>\n", the length counting itself.
std::string PaxRecord(const std::string& key, const std::string& value) {
  // The length's own digits can lengthen it, hence the search below. For "path" and a 100-byte
  // value, body is 107; 108 and 109 fail because three digits make 110, and 110 fits.
  const size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
  size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + key + "=" + value + "\n";
}

struct TPaxFields {
  std::optional<std::string> Path;
  std::optional<uint64_t> Size;
};

TPaxFields ParsePax(std::string_view records) {
  TPaxFields fields;
  while (!records.empty()) {
    const size_t space = records.find(' ');
    uint64_t length = 0;
    const auto [end, ec] =
        std::from_chars(records.data(), records.data() + std::min(space, records.size()), length);
    // The order matters: the missing blank is ruled out before its position is used, and the
    // length is bounded before it indexes the last byte. A length above space + 1 also keeps the
    // subtraction below from wrapping. "12 path=a/b\n" has its blank at 2 and yields the 8 bytes
    // "path=a/b".
    if (space == std::string_view::npos || ec != std::errc() || end != records.data() + space ||
        length <= space + 1 || length > records.size() || records[length - 1] != '\n')
      throw ETarError("damaged pax header");
    const std::string_view record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) throw ETarError("damaged pax header");
    const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    if (key == "path") {
      fields.Path = std::string(value);
    } else if (key == "size") {
      uint64_t size = 0;
      const auto [at, sizeError] = std::from_chars(value.data(), value.data() + value.size(), size);
      // The INT64_MAX limit also keeps left_ + pad_ from wrapping in Next.
      if (sizeError != std::errc() || at != value.data() + value.size() || size > INT64_MAX)
        throw ETarError("damaged pax size");
      fields.Size = size;
    }  // other keys (times, owners) are of no use here
  }
  return fields;
}

}  // namespace

bool IsPlainRelativeName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  size_t start = 0;
  // With <= a trailing slash is caught: for "a/" the second round starts at 2, the name's size,
  // and finds an empty part.
  while (start <= name.size()) {
    const size_t slash = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// ---- writer ----

void TTarWriter::Header(const std::string& name, char type, uint64_t size, unsigned mode) {
  // The name field has 100 bytes; 99 leave room for the closing NUL.
  const bool longName = name.size() > 99;
  if (longName || size > kMaxOctalSize) {
    std::string records;
    if (longName) records += PaxRecord("path", name);
    if (size > kMaxOctalSize) records += PaxRecord("size", std::to_string(size));
    // The nested call has a short name and a small size, so it writes a plain header.
    Header("PaxHeader", 'x', records.size(), 0644);
    sink_(records.data(), records.size());
    Pad(records.size());
  }
  TBlock block{};
  std::memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 99));
  PutOctal(&block[100], 8, mode & 07777);
  PutOctal(&block[108], 8, 0);
  PutOctal(&block[116], 8, 0);
  // The zero is a placeholder: readers take the size from the pax record.
  PutOctal(&block[124], 12, size > kMaxOctalSize ? 0 : size);
  PutOctal(&block[136], 12, static_cast<uint64_t>(std::time(nullptr)));
  block[156] = type;
  std::memcpy(&block[257], "ustar", 6);
  std::memcpy(&block[263], "00", 2);
  PutOctal(&block[329], 8, 0);
  PutOctal(&block[337], 8, 0);
  char sum[8];
  // Must come after all other fields are set. The largest possible sum, 512 * 255, fits in the six
  // octal digits written here.
  PutOctal(sum, 7, HeaderSum(block));
  std::memcpy(&block[148], sum, 7);
  block[155] = ' ';
  sink_(block.data(), kBlock);
}

void TTarWriter::Pad(uint64_t size) {
  static const TBlock zeros{};
  // A size of 1000 leaves 488 in its last block, so 24 zeros follow; an exact multiple gets none.
  if (const size_t rest = size % kBlock) sink_(zeros.data(), kBlock - rest);
}

std::string TTarWriter::AddFile(const std::string& name, const std::filesystem::path& file,
                                unsigned mode) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (!in || ec) throw ETarError("cannot read " + file.string());
  // The size goes out before the data, so the file must deliver exactly that many bytes. A failure
  // further down leaves an incomplete entry in the sink.
  Header(name, '0', size, mode);
  TSha256 sha;
  std::vector<char> piece(kPiece);
  for (uint64_t left = size; left > 0;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    in.read(piece.data(), static_cast<std::streamsize>(want));
    if (static_cast<size_t>(in.gcount()) != want)
      throw ETarError("file changed while it was archived: " + file.string());
    sha.Update(piece.data(), want);
    sink_(piece.data(), want);
    left -= want;
  }
  // The loop stops at the announced size; a byte beyond it means the file has grown.
  if (in.peek() != std::char_traits<char>::eof())
    throw ETarError("file changed while it was archived: " + file.string());
  Pad(size);
  return sha.HexDigest();
}

void TTarWriter::AddText(const std::string& name, std::string_view bytes, unsigned mode) {
  Header(name, '0', bytes.size(), mode);
  sink_(bytes.data(), bytes.size());
  Pad(bytes.size());
}

void TTarWriter::AddFolder(const std::string& name, unsigned mode) {
  // The added slash counts towards the 99-byte limit; the reader takes it off again.
  Header(name + "/", '5', 0, mode);
}

void TTarWriter::Finish() {
  static const TBlock zeros{};
  sink_(zeros.data(), kBlock);
  sink_(zeros.data(), kBlock);
}

// ---- reader ----

void TTarReader::ReadBlock(char* block) {
  in_.read(block, kBlock);
  if (static_cast<size_t>(in_.gcount()) != kBlock) throw ETarError("archive cut short");
}

// Reads rather than seeks, so the stream need not be seekable and a truncated archive is noticed.
void TTarReader::Skip(uint64_t size) {
  std::vector<char> piece(kPiece);
  while (size > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, kPiece));
    in_.read(piece.data(), static_cast<std::streamsize>(want));
    if (static_cast<size_t>(in_.gcount()) != want) throw ETarError("archive cut short");
    size -= want;
  }
}

bool TTarReader::Next(TTarEntry& entry) {
  // After ReadData just the padding is left to skip; without it, the data goes too.
  Skip(left_ + pad_);
  left_ = pad_ = 0;
  TPaxFields pax;
  for (;;) {
    TBlock block;
    ReadBlock(block.data());
    // Tested before the checksum, because a zero block has no checksum digits and would be refused
    // as damaged.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) return false;
    const auto sum = ParseOctal(&block[148], 8);
    if (!sum || *sum != HeaderSum(block)) throw ETarError("damaged header");
    // Five bytes are compared, so both a NUL and GNU tar's blank may follow.
    if (std::memcmp(&block[257], "ustar", 5) != 0) throw ETarError("not a ustar archive");
    const auto size = ParseOctal(&block[124], 12);
    const auto mode = ParseOctal(&block[100], 8);
    if (!size || !mode) throw ETarError("damaged header");
    const char type = block[156];
    if (type == 'x') {
      if (*size > kMaxPaxHeader) throw ETarError("pax header too long");
      std::string records(static_cast<size_t>(*size), '\0');
      in_.read(records.data(), static_cast<std::streamsize>(records.size()));
      if (static_cast<uint64_t>(in_.gcount()) != *size) throw ETarError("archive cut short");
      // 110 bytes of records are followed by 402 of padding; the outer remainder turns 512 into 0
      // for a full block.
      Skip((kBlock - *size % kBlock) % kBlock);
      pax = ParsePax(records);
      continue;
    }
    if (type != '0' && type != '\0' && type != '5')
      throw ETarError("entry neither a file nor a folder");
    std::string name;
    if (pax.Path) {
      name = *pax.Path;
    } else {
      // Either field may be filled to its end with no NUL, so both lengths are capped.
      const std::string_view prefix(&block[345], strnlen(&block[345], 155));
      name.assign(&block[0], strnlen(&block[0], 100));
      if (!prefix.empty()) name = std::string(prefix) + "/" + name;
    }
    entry.Folder = type == '5';
    // Done for folders alone and for one slash, so a file named "a/" or a folder "a//" fails the
    // check that follows.
    if (entry.Folder && !name.empty() && name.back() == '/') name.pop_back();
    if (!IsPlainRelativeName(name)) throw ETarError("unsafe name in archive: " + name);
    entry.Name = std::move(name);
    entry.Size = pax.Size.value_or(*size);
    entry.Mode = static_cast<unsigned>(*mode & 07777);
    if (entry.Folder && entry.Size) throw ETarError("damaged header");
    left_ = entry.Size;
    pad_ = (kBlock - entry.Size % kBlock) % kBlock;
    return true;
  }
}

// Reads what left_ still counts and leaves the padding to Next. A second call for the same entry
// feeds nothing and returns the digest of empty input.
std::string TTarReader::ReadData(const std::function<void(const char*, size_t)>& sink) {
  TSha256 sha;
  std::vector<char> piece(kPiece);
  while (left_ > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kPiece));
    in_.read(piece.data(), static_cast<std::streamsize>(want));
    if (static_cast<size_t>(in_.gcount()) != want) throw ETarError("archive cut short");
    sha.Update(piece.data(), want);
    sink(piece.data(), want);
    left_ -= want;
  }
  return sha.HexDigest();
}

}  // namespace quorin
