#pragma once
// The base of the scripted inputs of the tests and benchmarks: ReadData is the plain locked
// read every input makes, ReadInternal then the count of what it delivered, so a fake differs
// from a real input only in what its ReadInternal hands out.
#include <cstdint>
#include <mutex>

#include "audio/core/TAuInput.h"

namespace marvok::test {

class TPlainInput : public TAuInput {
public:
  using TAuInput::TAuInput;

  void ReadData(std::uint8_t*& data, std::int32_t& bytes) override {
    std::lock_guard<std::recursive_mutex> lock(InputLock);
    ReadInternal(data, bytes);
    BytesDelivered += bytes;
  }
};

}  // namespace marvok::test
