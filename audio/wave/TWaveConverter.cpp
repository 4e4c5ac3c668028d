#include "audio/wave/TWaveConverter.h"

#include <algorithm>

#include "audio/wave/MpegFrames.h"
#include "audio/wave/WavTypes.h"
#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "platform/base/MediaModule.h"
#include "platform/media/MpegAudioDecoder.h"

namespace marvok {
namespace {

// MPEG data read per step: about a second of sound at usual bit rates, whose PCM stays in the
// caches for the links that read it next.
constexpr std::int64_t ReadBytes = 16 * 1024;
constexpr const char* DecoderSymbol = "MarvokCreateMpegAudioDecoder";

// The first 16 bytes of a format block: tag, channels, rate, bytes per second, block align,
// bits per sample.
struct TWaveFormat {
  std::uint16_t Tag = 0, Channels = 0;
  std::uint32_t Rate = 0, BytesPerSecond = 0;
  std::uint16_t BlockAlign = 0, Bits = 0;
};

TWaveFormat FormatOf(const TWaveConverter::TFormatBlock& block) {
  const std::uint8_t* p = block.data();
  return {le::U16(p), le::U16(p + 2), le::U32(p + 4), le::U32(p + 8), le::U16(p + 12), le::U16(p + 14)};
}

void PutFormat(TWaveConverter::TFormatBlock& block, const TWaveFormat& f) {
  block.fill(0);
  std::uint8_t* p = block.data();
  le::PutU16(p, f.Tag);
  le::PutU16(p + 2, f.Channels);
  le::PutU32(p + 4, f.Rate);
  le::PutU32(p + 8, f.BytesPerSecond);
  le::PutU16(p + 12, f.BlockAlign);
  le::PutU16(p + 14, f.Bits);
}

}  // namespace

TWaveConverter::TWaveConverter(TStream& source) : FSource(source) {}

TWaveConverter::~TWaveConverter() = default;

std::uint32_t TWaveConverter::Fail(std::uint32_t code, std::string text) {
  FError = std::move(text);
  return code;
}

bool TWaveConverter::LoadWave(std::span<const std::uint8_t> fmt, std::int64_t dataAt, std::int64_t dataSize) {
  SourceFormat.fill(0);
  FDataAt = -1;
  // The block holds 129 bytes: a longer payload is refused, never written past it.
  if (fmt.size() > MaxFormatSize) {
    Fail(Failed, "fmt chunk of " + std::to_string(fmt.size()) + " bytes: longer than a format block (" +
                     std::to_string(MaxFormatSize) + ")");
    return false;
  }
  std::copy(fmt.begin(), fmt.end(), SourceFormat.begin());   // shorter than 18: zeros follow
  FDataAt = dataAt;
  FDataSize = std::max<std::int64_t>(dataSize, 0);
  FRead = 0;
  FEnded = false;
  return true;
}

std::uint32_t TWaveConverter::SuggestTarget() {
  const TWaveFormat source = FormatOf(SourceFormat);
  if (FDataAt < 0 || source.Tag != WAVE_FORMAT_MPEGLAYER3 || source.Channels == 0 || source.Channels > 2 ||
      source.Rate == 0 || source.Rate > 48000)
    return Fail(NotPossible, "not MPEG Layer III data of one or two channels at up to 48000 Hz");
  if (!LoadMediaModule() || !MediaModuleSymbol(DecoderSymbol))
    return Fail(NotPossible, MediaModuleLoaded() ? "the media decoder module has no MPEG decoder"
                                                 : MediaModuleLoadError());
  const std::uint16_t align = std::uint16_t(source.Channels * 2);
  PutFormat(TargetFormat, {WAVE_FORMAT_PCM, source.Channels, source.Rate, source.Rate * align, align, 16});
  return 0;
}

std::int64_t TWaveConverter::CountFrames() {
  return CountMpegSoundFrames(FSource, FDataAt, FDataSize, std::int32_t(FormatOf(TargetFormat).Rate));
}

void TWaveConverter::MakeDecoder() {
  const auto create = reinterpret_cast<media::TCreateMpegAudioDecoder>(MediaModuleSymbol(DecoderSymbol));
  const TWaveFormat target = FormatOf(TargetFormat);
  if (!create || target.Tag != WAVE_FORMAT_PCM) throw EAuException("no PCM format for the MPEG data");
  FDecoder.reset(create(target.Channels, target.Rate));
  if (!FDecoder) throw EAuException("the MPEG decoder could not be made");
  FChunk.resize(std::size_t(ReadBytes));
}

void TWaveConverter::TakePcm(std::vector<std::uint8_t>& pcm) {
  const std::uint8_t* bytes = nullptr;
  std::uint32_t count = 0;
  FDecoder->TakePcm(bytes, count);
  pcm.insert(pcm.end(), bytes, bytes + count);
}

bool TWaveConverter::ConvertNext(std::vector<std::uint8_t>& pcm) {
  pcm.clear();
  while (pcm.empty() && !FEnded) {
    if (!FDecoder) MakeDecoder();
    std::int64_t got = 0;
    if (FRead < FDataSize) {
      FSource.SetPosition(FDataAt + FRead);
      got = FSource.Read(FChunk.data(), std::min(ReadBytes, FDataSize - FRead));
    }
    // Nothing read: the data are done, or the file got shorter than it was; what the decoder
    // still holds is drained.
    FRead += got;
    FEnded = got <= 0;
    if (!FDecoder->Decode(FEnded ? nullptr : FChunk.data(), std::uint32_t(got > 0 ? got : 0), FEnded))
      throw EAuException("the MPEG decoder failed");
    TakePcm(pcm);
  }
  return !pcm.empty();
}

}  // namespace marvok
