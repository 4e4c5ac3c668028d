/*
 * Feeds blocks of PCM to libebur128 and reads back one loudness for everything fed so far.
 * AddFrames first converts each block to one of the sample types the library takes, in FShorts or
 * FInts, whose storage is reused from block to block. A refusal by the library becomes an
 * EAuException.
 */
#include "tools/normalize/TLoudnessMeter.h"

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "platform/base/Messages.h"

namespace marvok {

void TLoudnessMeter::TStateDeleter::operator()(ebur128_state* state) const { ebur128_destroy(&state); }

TLoudnessMeter::TLoudnessMeter(int channels, int sampleRate, int bitsPerSample)
    : FState(ebur128_init(unsigned(channels), static_cast<unsigned long>(sampleRate), EBUR128_MODE_I)),
      FChannels(channels),
      FBitsPerSample(bitsPerSample) {
  if (!FState) throw EAuException(_("the loudness meter does not take this format"));
}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::AddFrames(std::span<const std::uint8_t> data) {
  const std::size_t bytes = std::size_t(FBitsPerSample / 8);
  const std::size_t samples = data.size() / bytes;
  const std::size_t frames = samples / std::size_t(FChannels);
  const std::uint8_t* p = data.data();
  int result = EBUR128_SUCCESS;
  if (FBitsPerSample <= 16) {
    FShorts.resize(samples);
    // Eight bits are centred and scaled to the 16-bit range: 0 becomes -32768 and 255 becomes
    // 32512.
    for (std::size_t i = 0; i < samples; ++i)
      FShorts[i] = FBitsPerSample == 8 ? std::int16_t((int(p[i]) - 128) * 256) : le::I16(p + 2 * i);
    result = ebur128_add_frames_short(FState.get(), FShorts.data(), frames);
  } else {
    FInts.resize(samples);
    // The shift is done unsigned to keep the sign bits well defined: a 24-bit -1 becomes -256, the
    // same fraction of full scale.
    for (std::size_t i = 0; i < samples; ++i)
      FInts[i] = FBitsPerSample == 24 ? std::int32_t(std::uint32_t(le::I24(p + 3 * i)) << 8) : le::I32(p + 4 * i);
    result = ebur128_add_frames_int(FState.get(), FInts.data(), frames);
  }
  if (result != EBUR128_SUCCESS) throw EAuException(_("the loudness meter failed"));
}

double TLoudnessMeter::Integrated() {
  double loudness = 0;
  if (ebur128_loudness_global(FState.get(), &loudness) != EBUR128_SUCCESS)
    throw EAuException(_("the loudness meter failed"));
  return loudness;
}

}  // namespace marvok
