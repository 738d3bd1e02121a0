// The pixel size a picture file says it has, read from its header alone
// (JPEG, PNG, GIF, BMP: the types the editors accept), so that a picture
// too large to decode safely is refused before any decoder sees it. A
// header can lie only upwards of what a decoder would allocate: the size
// it names is what decoding would cost.
//
// A plain function of its input; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorin {

struct TPictureSize {
  uint64_t Width = 0, Height = 0;
  uint64_t Pixels() const { return Width * Height; }
};

// The size the first bytes of a picture name (the whole header: a JPEG's
// frame header may follow many kilobytes of metadata); nothing when the
// bytes are no picture of those types or end before the size.
std::optional<TPictureSize> ReadPictureSize(std::string_view bytes);

}  // namespace quorin
