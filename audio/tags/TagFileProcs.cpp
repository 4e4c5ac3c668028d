#include "audio/tags/TagFileProcs.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "ground/EAuException.h"

namespace marvok {
namespace {

constexpr std::int64_t MoveChunk = 1 << 20;

void WriteAll(TStream& file, std::int64_t at, std::span<const std::uint8_t> bytes) {
  file.SetPosition(at);
  file.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
  // A handle opened for appending writes at the end whatever the position says.
  if (file.Position() != at + std::int64_t(bytes.size())) throw EAuException("Stream write error");
}

void ReadAll(TStream& file, std::int64_t at, std::span<std::uint8_t> bytes) {
  file.SetPosition(at);
  file.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
}

// Best effort: a file that cannot even be cut back is left as the failure made it.
void CutBack(TStream& file, std::int64_t size) noexcept {
  try {
    file.SetSize(size);
  } catch (const std::exception&) {
  }
}

// After a failed move, old byte x stands at x + shift for every x from `from` on and in place
// below it. Moving down from the low end never overwrites a byte still to be read.
void MoveBack(TStream& file, std::int64_t from, std::int64_t oldSize, std::int64_t shift,
              std::vector<std::uint8_t>& buffer) noexcept {
  try {
    for (std::int64_t x = from; x < oldSize; x += MoveChunk) {
      const std::span<std::uint8_t> chunk(buffer.data(), std::size_t(std::min(MoveChunk, oldSize - x)));
      ReadAll(file, x + shift, chunk);
      WriteAll(file, x, chunk);
    }
  } catch (const std::exception&) {
  }
  CutBack(file, oldSize);
}

}  // namespace

bool AppendTag(TStream& file, std::span<const std::uint8_t> tag) {
  std::int64_t oldSize = -1;
  try {
    oldSize = file.Size();
    WriteAll(file, oldSize, tag);
    return true;
  } catch (const std::exception&) {
    if (oldSize >= 0) CutBack(file, oldSize);
    return false;
  }
}

bool InsertTagInFront(TStream& file, std::span<const std::uint8_t> tag) {
  const std::int64_t shift = std::int64_t(tag.size());
  std::int64_t oldSize = 0;
  try {
    oldSize = file.Size();
  } catch (const std::exception&) {
    return false;
  }
  if (oldSize > MaxTaggedFileSize - shift) return false;

  // Growth: zeros written, not a hole, so that running out of space shows here.
  try {
    const std::vector<std::uint8_t> zeros(tag.size(), 0);
    WriteAll(file, oldSize, zeros);
  } catch (const std::exception&) {
    CutBack(file, oldSize);
    return false;
  }

  // The move, from the top down, so that no byte is overwritten before it has been read.
  std::vector<std::uint8_t> buffer(std::size_t(std::max<std::int64_t>(1, std::min(MoveChunk, oldSize))));
  std::int64_t moved = oldSize;   // old bytes from here on stand at their new place
  try {
    while (moved > 0) {
      const std::int64_t start = std::max<std::int64_t>(0, moved - MoveChunk);
      const std::span<std::uint8_t> chunk(buffer.data(), std::size_t(moved - start));
      ReadAll(file, start, chunk);
      try {
        WriteAll(file, start + shift, chunk);
      } catch (const std::exception&) {
        // The chunk may be half written over its own old place: put it back first.
        try {
          WriteAll(file, start, chunk);
        } catch (const std::exception&) {
        }
        throw;
      }
      moved = start;
    }
    WriteAll(file, 0, tag);
    file.Flush();
    return true;
  } catch (const std::exception&) {
    MoveBack(file, moved, oldSize, shift, buffer);
    return false;
  }
}

bool FoundKeepingPosition(TStream& file, const std::function<bool()>& found) {
  std::int64_t position = -1;
  bool present = false;
  try {
    position = file.Position();
    present = found();
  } catch (const std::exception&) {
  }
  try {
    if (position >= 0) file.SetPosition(position);
  } catch (const std::exception&) {
  }
  return present;
}

}  // namespace marvok
