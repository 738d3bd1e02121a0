// The eight page templates a new template store is seeded with, in their
// stored order (WebPageID 1 to 8). The texts are UTF-8 with CR LF line ends;
// their sources are resources/templates/*.htm.
#pragma once

#include <vector>

#include "core/Embedded.h"

namespace quorin {

const std::vector<TEmbeddedFile>& SeedTemplates();

// The pages of the set "Mobile" (resources/templates/Mobile/*.htm), the
// site's pages for phones: added to a template store that lacks them.
inline constexpr const char* MobileTemplateName = "Mobile";
const std::vector<TEmbeddedFile>& MobileTemplates();

}  // namespace quorin
