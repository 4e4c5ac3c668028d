#include "audio/tags/TagFileProcs.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

#include "audio/tags/Id3v2Frames.h"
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

bool OverwriteTag(TStream& file, std::int64_t at, std::span<const std::uint8_t> old,
                  std::span<const std::uint8_t> bytes) {
  std::int64_t oldSize = -1;
  try {
    oldSize = file.Size();
    WriteAll(file, at, bytes);
    file.Flush();
    return true;
  } catch (const std::exception&) {
    if (oldSize < 0) return false;
    try {
      WriteAll(file, at, old);
    } catch (const std::exception&) {
    }
    // A handle that appends put the bytes at the end instead.
    CutBack(file, oldSize);
    return false;
  }
}

bool ReplaceFront(TStream& file, std::span<const std::uint8_t> old, std::span<const std::uint8_t> tag) {
  if (tag.size() < old.size()) return false;
  if (tag.size() == old.size()) return OverwriteTag(file, 0, old, tag);
  const std::int64_t shift = std::int64_t(tag.size() - old.size());
  const std::int64_t from = std::int64_t(old.size());   // where the content that moves starts
  std::int64_t oldSize = 0;
  try {
    oldSize = file.Size();
  } catch (const std::exception&) {
    return false;
  }
  if (oldSize > MaxTaggedFileSize - shift || oldSize < from) return false;

  // Growth: zeros written, not a hole, so that running out of space shows here.
  try {
    const std::vector<std::uint8_t> zeros(std::size_t(shift), 0);
    WriteAll(file, oldSize, zeros);
  } catch (const std::exception&) {
    CutBack(file, oldSize);
    return false;
  }

  // The move, from the top down, so that no byte is overwritten before it has been read.
  std::vector<std::uint8_t> buffer(std::size_t(std::max<std::int64_t>(1, std::min(MoveChunk, oldSize - from))));
  std::int64_t moved = oldSize;   // old bytes from here on stand at their new place
  bool tagWritten = false;
  try {
    while (moved > from) {
      const std::int64_t start = std::max<std::int64_t>(from, moved - MoveChunk);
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
    tagWritten = true;
    WriteAll(file, 0, tag);
    file.Flush();
    return true;
  } catch (const std::exception&) {
    // The new tag may be half written over the old one and the content below it.
    if (tagWritten) {
      try {
        WriteAll(file, 0, old);
      } catch (const std::exception&) {
      }
    }
    MoveBack(file, moved, oldSize, shift, buffer);
    return false;
  }
}

std::vector<std::uint8_t> ReadFirstId3v2Tag(TStream& file) {
  std::uint8_t head[id3v2::HeaderSize];
  file.SetPosition(0);
  if (file.Read(head, sizeof head) != std::int64_t(sizeof head)) return {};
  const std::optional<id3v2::TTagHeader> header = id3v2::ParseTagHeader(head);
  if (!header || header->TagLength() > file.Size()) return {};
  std::vector<std::uint8_t> tag(std::size_t(header->TagLength()));
  file.SetPosition(0);
  file.ReadBuffer(tag.data(), std::int64_t(tag.size()));
  return tag;
}

bool FoundKeepingPosition(TStream& file, const std::function<bool()>& found) {
  const std::int64_t position = file.Position();
  bool present = false;
  try {
    present = found();
  } catch (const std::exception&) {
    file.SetPosition(position);
    throw;
  }
  file.SetPosition(position);
  return present;
}

}  // namespace marvok
