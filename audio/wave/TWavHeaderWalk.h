#pragma once
#include <cstdint>
#include <vector>

#include "audio/wave/TChunkCursor.h"

namespace marvok {

// Bytes searched for a misplaced "RIFF" or "WAVE" before a file is given up as not WAV.
inline constexpr std::int64_t HeaderScanLimit = 8192;
// Chunks passed over before the one expected: recorders write a handful; the bound keeps a
// hostile file of tiny chunks cheap to refuse.
inline constexpr int MaxSkippedChunks = 1024;
// The largest fmt payload read into memory (real ones hold at most a few hundred bytes).
inline constexpr std::uint32_t MaxFormatBytes = 8192;

// The walk of a WAV header shared by the reader and the appending writer: a sliding search
// for "RIFF" and then "WAVE" (so bytes before either are passed over, and the RIFF size is
// never interpreted), then the fmt, fact and data chunks in this order, each found by
// skipping the chunks of other identifiers by their sizes, with their pad byte (a 64 KiB bext
// or JUNK chunk is passed over as cheaply as a small one). The walk gives up when the stream
// ends, when the sliding search has consumed HeaderScanLimit bytes, or after MaxSkippedChunks;
// each Find checks what the step before it left, so the caller may look at a chunk first.
// A walk that takes big-endian files also finds "RIFX" in place of "RIFF"; every size and
// count after it is then read big-endian.
class TWavHeaderWalk {
public:
  explicit TWavHeaderWalk(TStream& stream, bool takeBigEndian = false)
      : FCursor(stream), FTakeBigEndian(takeBigEndian) {}

  // Up to the fmt chunk; its whole payload into `fmt` (the payload must end within the
  // limit). The walk then stands at the next identifier.
  bool FindFormat(std::vector<std::uint8_t>& fmt);
  // The fact chunk before the data; `frames` is its first four payload bytes (zero where
  // missing). False when the walk reaches "data" first (it then stands there, for FindData:
  // a fact chunk after the data is never seen) or gives up.
  bool FindFact(TRiffChunk& fact, std::uint32_t& frames);
  // The next data chunk; the walk, and the stream, end at its first payload byte.
  bool FindData(TRiffChunk& data);
  // The data payload bytes the file holds, for the data chunk just found (the walk standing
  // at its payload): a size beyond the file (a cut file, 0xFFFFFFFF from a writer that never
  // finished) means the rest of the file, and so does a size of 0 with nothing after it that
  // reads as a chunk; a size of 0 followed by a well-formed chunk is an empty data chunk. The
  // stream stays at the payload.
  std::int64_t HeldDataBytes(const TRiffChunk& data);
  // A "fact" chunk passed over on the way (PCM files may carry one).
  const TRiffChunk* SkippedFact() const { return FSkippedFact.SizeAt != 0 ? &FSkippedFact : nullptr; }

  // A RIFX file (known once FindFormat has passed the RIFF identifier).
  bool BigEndian() const { return FCursor.BigEndian(); }
  bool Exhausted() const { return FCursor.AtEnd() || FSkipped > MaxSkippedChunks; }
  const TChunkCursor& Cursor() const { return FCursor; }

private:
  bool SlideTo(const char* id);
  bool SlideToRiff();
  bool SkipTo(const char* id, const char* stop = nullptr);
  bool ChunkHeaderFollows();

  TChunkCursor FCursor;
  const bool FTakeBigEndian;
  int FSkipped = 0;
  TRiffChunk FSkippedFact;
};

}  // namespace marvok
