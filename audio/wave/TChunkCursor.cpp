/*
 * Walks RIFF chunks with a four-byte id window and a count of consumed bytes: an id is read first,
 * then its size, and NextChunk moves on to the following id.
 */
#include "audio/wave/TChunkCursor.h"

#include <algorithm>

#include "ground/LittleEndian.h"
#include "audio/wave/WavTypes.h"

namespace marvok {

TChunkCursor::TChunkCursor(TStream& stream)
    : FStream(stream), FStart(stream.Position()), FSize(stream.Size()) {}

bool TChunkCursor::IdIs(std::string_view id) const { return SameChunkId(FWindow, id); }

bool TChunkCursor::NextId() { return Read(FWindow, 4); }

// Searches byte by byte: a window of "xRIF" followed by 'F' becomes "RIFF".
bool TChunkCursor::SlideId() {
  std::copy(FWindow + 1, FWindow + 4, FWindow);
  return Read(FWindow + 3, 1);
}

TRiffChunk TChunkCursor::ReadChunkSize() {
  TRiffChunk chunk;
  chunk.SizeAt = Position();
  std::uint8_t size[4];
  chunk.SizeComplete = Read(size, 4);
  chunk.Size = le::U32(size);
  return chunk;
}

bool TChunkCursor::Read(std::uint8_t* into, std::int64_t count) {
  std::fill_n(into, count, std::uint8_t(0));
  const std::int64_t got = AtEnd() ? 0 : FStream.Read(into, count);
  // Counts the full request even after a short read, whose missing bytes stay zero.
  FConsumed += count;
  return got == count;
}

bool TChunkCursor::Read(std::vector<std::uint8_t>& into, std::int64_t count) {
  into.resize(std::size_t(count));
  return Read(into.data(), count);
}

void TChunkCursor::Skip(std::int64_t count) {
  FConsumed += count;
  FStream.SetPosition(Position());
}

bool TChunkCursor::Peek(std::uint8_t* into, std::int64_t count) {
  const bool whole = Read(into, count);
  // Undoes exactly what Read counted, short or not.
  Skip(-count);
  return whole;
}

bool TChunkCursor::NextChunk(const TRiffChunk& chunk) {
  const std::int64_t rest = chunk.End() - Position();
  // Skips only forward, so a body already read past its end is not revisited.
  if (rest > 0) Skip(rest);
  return NextId();
}

}  // namespace marvok
