// The WAV reader on any bytes: the header scan, then a whole read of whatever codec the
// header names, a seek back and a second read from the middle.
#include <cstddef>
#include <cstdint>

#include "audio/wave/TWaveIn.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvok;
  fuzz::TMemoryFile file(data, size);
  TWaveIn in;
  if (!fuzz::OpensAsValid(in, file)) return 0;
  try {
    (void)in.WavType();
    (void)in.DataSize();
  } catch (const EAuException&) {
    return 0;
  }
  fuzz::DrainInput(in);
  try {
    if (in.Seek(0)) fuzz::DrainInput(in, 1 << 16);
    if (in.Seek(in.DataSize() / 3)) fuzz::DrainInput(in, 1 << 16);
  } catch (const EAuException&) {
  }
  return 0;
}
