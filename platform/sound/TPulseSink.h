#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct pa_simple;

namespace marvok {

// One playback stream to the sound server in interleaved little-endian integer PCM.
// Open fails (returns false) when the server cannot be reached or the format is one the
// server does not take; nothing is reported beyond that.
class TPulseSink {
public:
  TPulseSink();
  ~TPulseSink();
  TPulseSink(const TPulseSink&) = delete;
  TPulseSink& operator=(const TPulseSink&) = delete;

  bool Open(int bitsPerSample, int channels, int sampleRate);
  // Blocks while the server's buffer is full. A partial frame is kept for the next write.
  bool Write(const std::uint8_t* data, std::size_t bytes);
  void Drain();    // waits until what was written has been played
  void Flush();    // drops what was written and not yet played
  void Close();

  // Bytes of about 20 milliseconds of sound: the piece written between two stop checks.
  std::size_t PieceBytes() const { return FPieceBytes; }

private:
  pa_simple* FStream = nullptr;
  std::size_t FPieceBytes = 0;
  std::size_t FFrameBytes = 1;
  std::vector<std::uint8_t> FPartial;   // the start of a frame not yet written
};

}  // namespace marvok
