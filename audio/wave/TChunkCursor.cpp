/*
 * Keeps two positions apart: the cursor's own, FStart plus FConsumed, and FStreamAt, where the
 * stream really stands. Skip changes only the first, so passing over a chunk costs no stream
 * access. Reads go through ReadAt, which serves them from the look-ahead and calls MoveStreamTo
 * only when the stream itself must be read; Settle brings the two positions together for a caller
 * that then uses the stream directly.
 */
#include "audio/wave/TChunkCursor.h"

#include <algorithm>

#include "ground/LittleEndian.h"
#include "audio/wave/WavTypes.h"

namespace marvok {

TChunkCursor::TChunkCursor(TStream& stream)
    : FStream(stream), FStart(stream.Position()), FSize(stream.Size()), FStreamAt(FStart) {}

std::uint32_t TChunkCursor::U32(const std::uint8_t* p) const { return FBigEndian ? be::U32(p) : le::U32(p); }

bool TChunkCursor::IdIs(std::string_view id) const { return SameChunkId(FWindow, id); }

bool TChunkCursor::NextId() { return Read(FWindow, 4); }

bool TChunkCursor::SlideId() {
  // The ranges overlap, which std::copy allows here because the destination starts before the
  // source.
  std::copy(FWindow + 1, FWindow + 4, FWindow);
  return Read(FWindow + 3, 1);
}

TRiffChunk TChunkCursor::ReadChunkSize() {
  TRiffChunk chunk;
  chunk.SizeAt = Position();
  std::uint8_t size[4];
  chunk.SizeComplete = Read(size, 4);
  chunk.Size = U32(size);
  return chunk;
}

// The count is consumed in full even when bytes are missing, so the position can pass the end;
// Peek relies on this when it steps back by the same count.
bool TChunkCursor::Read(std::uint8_t* into, std::int64_t count) {
  std::fill_n(into, count, std::uint8_t(0));
  const std::int64_t got = AtEnd() ? 0 : ReadAt(Position(), into, count);
  FConsumed += count;
  return got == count;
}

// The bytes from `at` on, out of the look-ahead, refilled where it does not hold them; a
// payload at least as long as the look-ahead is read straight into place. Returns the bytes
// there were.
std::int64_t TChunkCursor::ReadAt(std::int64_t at, std::uint8_t* into, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const std::int64_t from = at + got;
    const std::int64_t held = FAheadAt + std::int64_t(FAhead.size()) - from;
    // With 4096 bytes held from offset 0, a read of 8 at 4092 takes 4 here, then refills at 4096
    // for the other 4.
    if (from >= FAheadAt && held > 0) {
      const std::int64_t n = std::min(held, count - got);
      std::copy_n(FAhead.data() + (from - FAheadAt), n, into + got);
      got += n;
      continue;
    }
    MoveStreamTo(from);
    if (count - got >= LookAhead) {
      const std::int64_t n = std::max<std::int64_t>(FStream.Read(into + got, count - got), 0);
      FStreamAt += n;
      return got + n;
    }
    FAhead.resize(std::size_t(LookAhead));
    const std::int64_t n = std::max<std::int64_t>(FStream.Read(FAhead.data(), LookAhead), 0);
    FAhead.resize(std::size_t(n));
    FAheadAt = from;
    FStreamAt += n;
    if (n == 0) break;
  }
  return got;
}

void TChunkCursor::MoveStreamTo(std::int64_t at) {
  if (FStreamAt == at) return;
  FStream.SetPosition(at);
  FStreamAt = at;
}

void TChunkCursor::Settle() { MoveStreamTo(Position()); }

bool TChunkCursor::Read(std::vector<std::uint8_t>& into, std::int64_t count) {
  into.resize(std::size_t(count));
  return Read(into.data(), count);
}

void TChunkCursor::Skip(std::int64_t count) { FConsumed += count; }

bool TChunkCursor::Peek(std::uint8_t* into, std::int64_t count) {
  const bool whole = Read(into, count);
  Skip(-count);
  return whole;
}

bool TChunkCursor::NextChunk(const TRiffChunk& chunk) {
  // Negative when the caller has read beyond the chunk; the cursor then stays put rather than
  // going back. A chunk with SizeAt 16 and Size 5 has its payload at 20 and ends at 26, pad byte
  // included.
  const std::int64_t rest = chunk.End() - Position();
  if (rest > 0) Skip(rest);
  return NextId();
}

}  // namespace marvok
