// The media module on any bytes, through the MP3 input and the pipeline stream the module
// reads: open, properties, a whole read and a seek.
#include <cstddef>
#include <cstdint>

#include "audio/wm/TMP3In.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marvok;
  fuzz::TMemoryFile file(data, size);
  TMP3In in;
  if (!fuzz::OpensAsValid(in, file)) return 0;
  fuzz::DrainInput(in);
  try {
    if (in.Seek(0)) fuzz::DrainInput(in, 1 << 15);
  } catch (const EAuException&) {
  }
  return 0;
}
