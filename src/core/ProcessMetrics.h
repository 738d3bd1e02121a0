// The process's own metrics under the names Prometheus' client libraries
// give them (process_resident_memory_bytes, process_open_fds, ...), read
// from /proc when asked.
#pragma once

#include <vector>

#include "Metrics.h"

namespace quorin {

// Registers them in `metrics`; they stay while the handles live.
std::vector<TMetrics::THandle> RegisterProcessMetrics(TMetrics& metrics);

}  // namespace quorin
