// The eight page templates a new template store is seeded with, in their
// stored order (WebPageID 1 to 8). The texts are UTF-8 with CR LF line ends;
// their sources are resources/templates/*.htm.
#pragma once

#include <string_view>
#include <vector>

namespace quorin {

struct TSeedTemplate {
  std::string_view FileName;  // "Default.htm", "Login.htm", ...
  std::string_view Content;
};

const std::vector<TSeedTemplate>& SeedTemplates();

}  // namespace quorin
