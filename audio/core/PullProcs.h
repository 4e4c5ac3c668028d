#pragma once
#include <cstdint>

namespace marvok {

class TAuInput;

// One ReadData on `input` for at most `maxCount` bytes, copied to `destination`.
// Returns the bytes delivered (0 at the end of the data).
std::int32_t ReadFromInput(TAuInput& input, std::uint8_t* destination, std::int32_t maxCount);

// Reads until `wanted` bytes are in `destination` or the input ends; `endReached` tells which.
std::int32_t FillFromInput(TAuInput& input, std::uint8_t* destination, std::int32_t wanted,
                           bool& endReached);

}  // namespace marvok
