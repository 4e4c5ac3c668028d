#pragma once
#include <cstdint>
#include <vector>

namespace marvok {
class TAuInput;
}

namespace marvok::test {

// Runs one whole read cycle on the calling thread: BeginRead, ReadData with `request` bytes
// until it delivers nothing, EndRead. Returns every delivered byte; `blocks`, when given,
// receives the size of each non-empty delivery. EndRead runs also when BeginRead or ReadData
// raise, and the exception goes on to the caller.
std::vector<std::uint8_t> ReadAll(TAuInput& input, std::int32_t request = 16384,
                                  std::vector<std::int32_t>* blocks = nullptr);

}  // namespace marvok::test
