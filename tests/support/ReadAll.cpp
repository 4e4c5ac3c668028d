#include "tests/support/ReadAll.h"

#include <stdexcept>

#include "audio/core/TAuInput.h"

namespace marvok::test {

std::vector<std::uint8_t> ReadAll(TAuInput& input, std::int32_t request,
                                  std::vector<std::int32_t>* blocks) {
  std::vector<std::uint8_t> out;
  try {
    input.BeginRead();   // a failed begin is still ended, as an output's FinishOutput does
    // A reader that never ends would hang the test; no fixture comes near this many calls.
    for (int calls = 0; calls < 10'000'000; ++calls) {
      std::uint8_t* data = nullptr;
      std::int32_t bytes = request;
      input.ReadData(data, bytes);
      if (bytes <= 0) {
        input.EndRead();
        return out;
      }
      if (bytes > request) throw std::logic_error("ReadData delivered more than asked");
      if (blocks) blocks->push_back(bytes);
      out.insert(out.end(), data, data + bytes);
    }
    throw std::logic_error("ReadData never delivered 0 bytes");
  } catch (...) {
    input.EndRead();
    throw;
  }
}

}  // namespace marvok::test
