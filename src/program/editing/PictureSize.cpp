/*
 * Recognizes a picture by its first bytes, not by its file name, and reads the size from the place
 * its format sets. PNG, GIF and BMP have it at fixed offsets; a JPEG must be walked segment by
 * segment. The small readers do not check bounds, so each caller compares the length before using
 * them.
 */
#include "PictureSize.h"

#include <cstdlib>

namespace quorin {

namespace {

uint64_t Big16(std::string_view b, size_t at) {
  // Without the cast to unsigned char a byte of 0x80 or more could be negative and spoil the upper
  // bits.
  return (uint64_t{static_cast<unsigned char>(b[at])} << 8) | static_cast<unsigned char>(b[at + 1]);
}

uint64_t Big32(std::string_view b, size_t at) {
  return (Big16(b, at) << 16) | Big16(b, at + 2);
}

uint64_t Little16(std::string_view b, size_t at) {
  return (uint64_t{static_cast<unsigned char>(b[at + 1])} << 8) | static_cast<unsigned char>(b[at]);
}

uint64_t Little32(std::string_view b, size_t at) {
  return (Little16(b, at + 2) << 16) | Little16(b, at);
}

// The frame header (SOFn) of a JPEG, walking the segments before it.
std::optional<TPictureSize> JpegSize(std::string_view b) {
  // Past the two bytes of the start marker, which ReadPictureSize has checked.
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      at += 2;
      continue;
    }
    // The length counts its own two bytes but not the marker, so less than 2 is impossible. A
    // segment at 2 with length 16 puts the next one at 2 + 2 + 16 = 20.
    const uint64_t length = Big16(b, at + 2);
    if (length < 2) return std::nullopt;
    // C4, C8 and CC lie in the range of the frame markers but are not frames (C4 holds Huffman
    // tables).
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // A frame header names the height before the width.
      return TPictureSize{Big16(b, at + 7), Big16(b, at + 5)};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // image data before any frame
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<TPictureSize> BmpSize(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  if (Little32(b, 14) == 12) return TPictureSize{Little16(b, 18), Little16(b, 20)};  // OS/2 1.x
  const auto width = static_cast<int32_t>(Little32(b, 18));
  const auto height = static_cast<int32_t>(Little32(b, 22));  // negative: drawn top down
  if (width <= 0) return std::nullopt;
  // Widened before the sign is dropped, because -2147483648 has no positive counterpart in 32
  // bits.
  return TPictureSize{static_cast<uint64_t>(width),
                      static_cast<uint64_t>(std::llabs(int64_t{height}))};
}

}  // namespace

std::optional<TPictureSize> ReadPictureSize(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1A\n")) {
    // IHDR must be the first chunk: 8 bytes of signature, 4 of length, then its name at 12 and the
    // size from 16.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return TPictureSize{Big32(b, 16), Big32(b, 20)};
  }
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    if (b.size() < 10) return std::nullopt;
    return TPictureSize{Little16(b, 6), Little16(b, 8)};
  }
  if (b.starts_with("\xFF\xD8")) return JpegSize(b);
  if (b.starts_with("BM")) return BmpSize(b);
  return std::nullopt;
}

}  // namespace quorin
