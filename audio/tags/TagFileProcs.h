#pragma once
// Putting a tag into a file without leaving it damaged: every step that can fail comes before
// the old content is touched, or is undone when it fails.
#include <cstdint>
#include <functional>
#include <span>

#include "ground/Stream.h"

namespace marvok {

// Files are addressed with signed 32-bit positions and sizes; larger ones are refused.
constexpr std::int64_t MaxTaggedFileSize = 0x7FFFFFFF;

// Puts `tag` at the end of the file. On failure the file is cut back to its old length.
bool AppendTag(TStream& file, std::span<const std::uint8_t> tag);

// Puts `tag` in front of the whole content, which moves up by the tag's length. The file is
// first grown by real writes, so the space is taken before any old byte moves; a failure
// while growing cuts the file back, one while moving moves the content back. A file that
// would outgrow MaxTaggedFileSize is refused before anything changes.
bool InsertTagInFront(TStream& file, std::span<const std::uint8_t> tag);

// What `found` says of the file (false when it raises), the file's position put back after it
// whatever happened: a probe leaves the file where the caller had it.
bool FoundKeepingPosition(TStream& file, const std::function<bool()>& found);

}  // namespace marvok
