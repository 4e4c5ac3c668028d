#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "ground/Stream.h"

namespace marvok {

// One RIFF chunk as its header gives it: where its size field and payload lie.
struct TRiffChunk {
  std::int64_t SizeAt = 0;      // file offset of the 4-byte size field
  std::uint32_t Size = 0;       // payload bytes, the pad byte not counted
  bool SizeComplete = false;    // the size field was all there
  std::int64_t PayloadAt() const { return SizeAt + 4; }
  std::int64_t PayloadEnd() const { return PayloadAt() + Size; }
  std::int64_t End() const { return PayloadEnd() + (Size & 1); }   // after the pad byte
};

// A cursor over the chunks of a RIFF stream, from the stream's position when it is made. It
// counts the bytes it consumes and keeps the last four in a window, where identifiers are
// compared. Missing bytes at the end of the stream read as zero; payloads it passes over are
// sought past, never read. How far to search and what to expect is the caller's business.
// The stream is read through a look-ahead of LookAhead bytes, so that a byte-by-byte search
// costs a read per block, not per byte: the stream stands wherever the last read left it until
// Settle puts it at the cursor's position. Size fields are little-endian unless the caller
// has found the stream to be big-endian (RIFX).
class TChunkCursor {
public:
  explicit TChunkCursor(TStream& stream);

  std::int64_t Consumed() const { return FConsumed; }
  std::int64_t Position() const { return FStart + FConsumed; }
  std::int64_t Size() const { return FSize; }
  bool AtEnd() const { return Position() >= FSize; }
  std::int64_t Remaining() const { return FSize - Position(); }

  // The identifier window.
  bool IdIs(std::string_view id) const;
  bool NextId();    // four fresh bytes into the window
  bool SlideId();   // the window moves on by one byte

  void SetBigEndian(bool big) { FBigEndian = big; }
  bool BigEndian() const { return FBigEndian; }
  // A 32-bit field in the stream's byte order.
  std::uint32_t U32(const std::uint8_t* p) const;

  // The size field after the identifier in the window; the cursor then stands at the payload.
  TRiffChunk ReadChunkSize();
  // Reads count payload bytes into `into` (resized); true when all were there.
  bool Read(std::vector<std::uint8_t>& into, std::int64_t count);
  bool Read(std::uint8_t* into, std::int64_t count);
  void Skip(std::int64_t count);
  // Reads count bytes and moves back: the cursor stays where it was.
  bool Peek(std::uint8_t* into, std::int64_t count);
  // Passes over the rest of the chunk and its pad byte, then reads the next identifier.
  bool NextChunk(const TRiffChunk& chunk);
  // Moves the stream to the cursor's position.
  void Settle();

  static constexpr std::int64_t LookAhead = 4096;

private:
  std::int64_t ReadAt(std::int64_t at, std::uint8_t* into, std::int64_t count);
  void MoveStreamTo(std::int64_t at);

  TStream& FStream;
  const std::int64_t FStart;
  const std::int64_t FSize;
  std::int64_t FConsumed = 0;
  std::uint8_t FWindow[4] = {0, 0, 0, 0};
  std::vector<std::uint8_t> FAhead;   // the stream's bytes from FAheadAt on
  std::int64_t FAheadAt = 0;
  std::int64_t FStreamAt;             // where the stream stands
  bool FBigEndian = false;
};

}  // namespace marvok
