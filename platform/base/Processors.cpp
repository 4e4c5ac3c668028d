/*
 * Counts the processors in the affinity mask, falling back to the hardware count when the mask
 * cannot be read.
 */
#include "platform/base/Processors.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace marvok {

std::int32_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

}  // namespace marvok
