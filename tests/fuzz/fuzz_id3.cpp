// The tag readers on any bytes: the ID3v1 block at the end and the ID3v2 tag in front (every
// version, unsynchronised or not), each probed and then read. The APEv2 container does no
// file work of its own yet; it is called so that it is covered once it does. The bytes are
// also taken as a tag to update: whatever is carried over must come back the same from the
// tag that is written, and the content check must take any start of a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "audio/tags/TAPEv2Tags.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tag.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/tags/TaggedContent.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void ProbeAndRead(marvok::TAuTags& tags, int handle) {
  if (tags.ProbeFile(handle)) tags.ReadFromFile(handle);
  for (int i = 0; i < tags.Count(); ++i) (void)tags.GetAsString(tags.NameAt(i));
}

void RebuildTag(std::span<const std::uint8_t> bytes) {
  try {
    marvok::TId3v2Tag tag(bytes);
    tag.SetText("TIT2", u"fuzz");
    const marvok::TId3v2Tag again(tag.Build(bytes.size()));
    if (again.Frames() != tag.Frames() || again.Major() != tag.Major()) std::abort();
  } catch (const marvok::EAuException&) {
    // not a tag that can be carried over whole
  }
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
  RebuildTag(std::span(data, size));
  (void)marvok::ForeignContentKind(std::span(data, size));
  return 0;
}
