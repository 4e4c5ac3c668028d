#pragma once
#include <ebur128.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace marvok {

// Integrated loudness (EBU R128) of interleaved integer PCM, fed block by block.
class TLoudnessMeter {
public:
  TLoudnessMeter(int channels, int sampleRate, int bitsPerSample);
  ~TLoudnessMeter();
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  // Whole frames of little-endian samples of the width given at construction.
  void AddFrames(std::span<const std::uint8_t> data);
  // LUFS; minus infinity when nothing passed the gates (silence, under 400 ms).
  double Integrated();

private:
  struct TStateDeleter { void operator()(ebur128_state* state) const; };
  std::unique_ptr<ebur128_state, TStateDeleter> FState;
  int FChannels;
  int FBitsPerSample;
  std::vector<std::int16_t> FShorts;   // 8- and 16-bit samples widened for the meter
  std::vector<std::int32_t> FInts;     // 24- and 32-bit samples, left-aligned in 32 bits
};

}  // namespace marvok
