#include "audio/wave/TWavHeaderWalk.h"

#include <algorithm>
#include <cctype>

namespace marvok {

// The window slides one byte at a time until it holds `id`.
bool TWavHeaderWalk::SlideTo(const char* id) {
  while (!FCursor.IdIs(id)) {
    FCursor.SlideId();
    if (Exhausted() || FCursor.Consumed() >= HeaderScanLimit) return false;
  }
  return true;
}

// The window slides to "RIFF", or to "RIFX" where big-endian files are taken.
bool TWavHeaderWalk::SlideToRiff() {
  while (!FCursor.IdIs("RIFF") && !(FTakeBigEndian && FCursor.IdIs("RIFX"))) {
    FCursor.SlideId();
    if (Exhausted() || FCursor.Consumed() >= HeaderScanLimit) return false;
  }
  FCursor.SetBigEndian(!FCursor.IdIs("RIFF"));
  return true;
}

// Whole chunks of other identifiers are passed over until the window holds `id`; a chunk
// `stop` is not passed over: the walk stays at it and gives false.
bool TWavHeaderWalk::SkipTo(const char* id, const char* stop) {
  if (Exhausted()) return false;
  while (!FCursor.IdIs(id)) {
    if (stop && FCursor.IdIs(stop)) return false;
    const bool fact = FCursor.IdIs("fact");
    const TRiffChunk chunk = FCursor.ReadChunkSize();
    if (fact) FSkippedFact = chunk;
    FCursor.NextChunk(chunk);
    ++FSkipped;
    if (Exhausted()) return false;
  }
  return true;
}

bool TWavHeaderWalk::FindFormat(std::vector<std::uint8_t>& fmt) {
  FCursor.NextId();
  if (!SlideToRiff()) return false;
  FCursor.NextId();   // the RIFF size: the window slides over it
  if (Exhausted() || FCursor.Consumed() >= HeaderScanLimit || !SlideTo("WAVE")) return false;
  FCursor.NextId();
  if (!SkipTo("fmt ")) return false;
  const TRiffChunk chunk = FCursor.ReadChunkSize();
  if (chunk.Size > MaxFormatBytes) return false;
  if (!FCursor.Read(fmt, chunk.Size)) return false;
  FCursor.NextChunk(chunk);
  return true;
}

bool TWavHeaderWalk::FindFact(TRiffChunk& fact, std::uint32_t& frames) {
  if (!SkipTo("fact", "data")) return false;
  fact = FCursor.ReadChunkSize();
  std::uint8_t count[4] = {0, 0, 0, 0};
  FCursor.Read(count, std::min<std::uint32_t>(fact.Size, 4));
  frames = FCursor.U32(count);
  FCursor.NextChunk(fact);
  return true;
}

bool TWavHeaderWalk::FindData(TRiffChunk& data) {
  if (!SkipTo("data")) return false;
  data = FCursor.ReadChunkSize();
  FCursor.Settle();
  return data.SizeComplete;
}

std::int64_t TWavHeaderWalk::HeldDataBytes(const TRiffChunk& data) {
  const std::int64_t held = std::max<std::int64_t>(FCursor.Size() - data.PayloadAt(), 0);
  if (data.Size != 0) return std::min<std::int64_t>(data.Size, held);
  const bool empty = ChunkHeaderFollows();
  FCursor.Settle();   // the look there moved the stream
  return empty ? 0 : held;
}

// An identifier of letters, digits, spaces or '_' ("LIST", "id3 ", "_PMX") and a size that
// the file holds: what a chunk looks like, as opposed to sound. The cursor stays where it was.
bool TWavHeaderWalk::ChunkHeaderFollows() {
  std::uint8_t header[8];
  if (!FCursor.Peek(header, 8)) return false;
  for (int i = 0; i < 4; ++i)
    if (!std::isalnum(header[i]) && header[i] != ' ' && header[i] != '_') return false;
  return FCursor.Position() + 8 + std::int64_t(FCursor.U32(header + 4)) <= FCursor.Size();
}

}  // namespace marvok
