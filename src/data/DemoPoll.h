// A small demo poll for a new vote database, so a first run shows a working
// ballot: one online poll with four targets and their photos (the shipped
// pictures under Web/Attachment/Demo).
#pragma once

#include "DBQuorin.h"

namespace quorin {

// Adds the demo poll in one transaction; false (logged) on failure.
bool CreateDemoPoll(TDBQuorin& db) noexcept;

}  // namespace quorin
