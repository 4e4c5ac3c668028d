#pragma once
// Putting a tag into a file without leaving it damaged: every step that can fail comes before
// the old content is touched, or is undone when it fails.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ground/Stream.h"

namespace marvok {

// Files are addressed with signed 32-bit positions and sizes; larger ones are refused.
constexpr std::int64_t MaxTaggedFileSize = 0x7FFFFFFF;

// Puts `tag` at the end of the file. On failure the file is cut back to its old length.
bool AppendTag(TStream& file, std::span<const std::uint8_t> tag);

// Puts `bytes` in the place of the as many bytes at `at`, which are `old`, in one write; a
// failed write puts `old` back.
bool OverwriteTag(TStream& file, std::int64_t at, std::span<const std::uint8_t> old,
                  std::span<const std::uint8_t> bytes);

// Puts `tag` in the place of the file's first bytes, `old` (the tag it replaces; none to put
// it in front), which is no longer than `tag`; the rest of the file moves up by the
// difference. The file is first grown by real writes, so the space is taken before any old
// byte moves; a failure while growing cuts the file back, one while moving moves the content
// back and puts `old` back. A file that would outgrow MaxTaggedFileSize is refused before
// anything changes. Stopped by a kill while it moves, the file is neither old nor new: where
// a name is known, TTaggedFile writes a new file instead.
bool ReplaceFront(TStream& file, std::span<const std::uint8_t> old, std::span<const std::uint8_t> tag);

// The ID3v2 tag at the start of the file, whole, or nothing when there is none there or it
// is longer than the file. A read that fails raises.
std::vector<std::uint8_t> ReadFirstId3v2Tag(TStream& file);

// What `found` says of the file, the file's position put back after it whatever happened: a
// probe leaves the file where the caller had it. A failed read (an exception) is passed on.
bool FoundKeepingPosition(TStream& file, const std::function<bool()>& found);

}  // namespace marvok
