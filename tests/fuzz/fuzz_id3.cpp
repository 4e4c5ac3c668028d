// The tag readers on any bytes: the ID3v1 block at the end and the ID3v2 tag in front (every
// version, unsynchronised or not), each probed and then read. The APEv2 container does no
// file work of its own yet; it is called so that it is covered once it does.
#include <cstddef>
#include <cstdint>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void ProbeAndRead(marvok::TAuTags& tags, int handle) {
  if (tags.ProbeFile(handle)) tags.ReadFromFile(handle);
  for (int i = 0; i < tags.Count(); ++i) (void)tags.GetAsString(tags.NameAt(i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  marvok::fuzz::TMemoryFile file(data, size);
  marvok::TId3v1Tags v1;
  marvok::TId3v2Tags v2;
  marvok::TAPEv2Tags ape;
  ProbeAndRead(v1, file.Handle());
  ProbeAndRead(v2, file.Handle());
  ProbeAndRead(ape, file.Handle());
  return 0;
}
