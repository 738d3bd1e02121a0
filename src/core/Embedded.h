// A text file built into the program (see cmake/Embed.cmake): its name and
// its bytes, with CR LF line ends.
#pragma once

#include <string_view>

namespace quorin {

struct TEmbeddedFile {
  std::string_view FileName;
  std::string_view Content;
};

}  // namespace quorin
