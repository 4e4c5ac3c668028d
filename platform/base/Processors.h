#pragma once
#include <cstdint>

namespace marvok {

// How many processors this process may run on (its affinity mask, so `taskset -c 0,1` gives
// 2); at least 1.
std::int32_t UsableProcessors();

}  // namespace marvok
