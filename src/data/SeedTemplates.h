// The eight page templates a new template store is seeded with, in their
// stored order (WebPageID 1 to 8). The texts are UTF-8 with CR LF line ends;
// their sources are resources/templates/*.htm.
#pragma once

#include <vector>

#include "core/Embedded.h"

namespace quorin {

const std::vector<TEmbeddedFile>& SeedTemplates();

}  // namespace quorin
