/*
 * Pulls data from an input, which sets a pointer to its bytes, and gathers the pieces in the
 * caller's buffer.
 */
#include "audio/core/PullProcs.h"

#include "audio/core/CopyBlock.h"
#include "audio/core/TAuInput.h"

namespace marvok {

std::int32_t ReadFromInput(TAuInput& input, std::uint8_t* destination, std::int32_t maxCount) {
  std::uint8_t* data = nullptr;
  std::int32_t bytes = maxCount;
  input.ReadData(data, bytes);
  if (bytes > 0) CopyBlock(destination, data, bytes);
  return bytes;
}

std::int32_t FillFromInput(TAuInput& input, std::uint8_t* destination, std::int32_t wanted,
                           bool& endReached) {
  std::int32_t total = 0;
  std::int32_t last = wanted;
  while (total < wanted && last != 0) {
    last = ReadFromInput(input, destination + total, wanted - total);
    total += last;
  }
  // A short read keeps the loop going; an end that falls exactly at `wanted` shows only on the
  // next call.
  endReached = last == 0;
  return total;
}

}  // namespace marvok
