/*
 * Decodes MPEG data from a byte range of the source, pulling it in steps of at most ReadBytes.
 * LoadWave records the range and rewinds the read count, SuggestTarget checks the format and the
 * decoder module and fills TargetFormat, and ConvertNext feeds the decoder and hands back its PCM.
 * CountFrames and MakeDecoder both depend on TargetFormat, so SuggestTarget must have succeeded
 * before either runs.
 */
#include "audio/wave/TWaveConverter.h"

#include <algorithm>

#include "audio/wave/MpegFrames.h"
#include "audio/wave/WavTypes.h"
#include "ground/EAuException.h"
#include "platform/base/MediaModule.h"
#include "platform/media/MpegAudioDecoder.h"

namespace marvok {
namespace {

// MPEG data read per step: about a second of sound at usual bit rates, whose PCM stays in the
// caches for the links that read it next.
constexpr std::int64_t ReadBytes = 16 * 1024;
constexpr const char* DecoderSymbol = "MarvokCreateMpegAudioDecoder";

}  // namespace

TWaveConverter::TWaveConverter(TStream& source) : FSource(source) {}

// Defined here, where the decoder's header is included: the class header only forward-declares the
// type that FDecoder deletes.
TWaveConverter::~TWaveConverter() = default;

std::uint32_t TWaveConverter::Fail(std::uint32_t code, std::string text) {
  FError = std::move(text);
  return code;
}

bool TWaveConverter::LoadWave(const TWavFormat& format, std::int64_t dataAt, std::int64_t dataSize) {
  SourceFormat = {};
  // Stays -1 when the format is refused, which makes SuggestTarget fail as well. A payload of 129
  // bytes passes the default limit, one of 130 does not.
  FDataAt = -1;
  if (format.PayloadSize > MaxFormatSize) {
    Fail(Failed, "fmt chunk of " + std::to_string(format.PayloadSize) + " bytes: longer than a format block (" +
                     std::to_string(MaxFormatSize) + ")");
    return false;
  }
  SourceFormat = format;
  FDataAt = dataAt;
  FDataSize = std::max<std::int64_t>(dataSize, 0);
  FRead = 0;
  FEnded = false;
  return true;
}

std::uint32_t TWaveConverter::SuggestTarget() {
  const TWavFormat& source = SourceFormat;
  if (FDataAt < 0 || source.FormatTag != WAVE_FORMAT_MPEGLAYER3 || source.Channels == 0 || source.Channels > 2 ||
      source.SampleRate == 0 || source.SampleRate > 48000)
    return Fail(NotPossible, "not MPEG Layer III data of one or two channels at up to 48000 Hz");
  if (!LoadMediaModule() || !MediaModuleSymbol(DecoderSymbol))
    return Fail(NotPossible, MediaModuleLoaded() ? "the media decoder module has no MPEG decoder"
                                                 : MediaModuleLoadError());
  TargetFormat = TWavFormat::Pcm16(source.Channels, source.SampleRate);
  return 0;
}

std::int64_t TWaveConverter::CountFrames() {
  return CountMpegSoundFrames(FSource, FDataAt, FDataSize, std::int32_t(TargetFormat.SampleRate));
}

void TWaveConverter::MakeDecoder() {
  const auto create = reinterpret_cast<media::TCreateMpegAudioDecoder>(MediaModuleSymbol(DecoderSymbol));
  const TWavFormat& target = TargetFormat;
  if (!create || target.FormatTag != WAVE_FORMAT_PCM) throw EAuException("no PCM format for the MPEG data");
  FDecoder.reset(create(target.Channels, target.SampleRate));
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
  // Loops because a step may yield no PCM yet. For 40000 data bytes the reads are 16384, 16384 and
  // 7232; the step after them reads nothing, sets FEnded and drains the decoder.
  while (pcm.empty() && !FEnded) {
    if (!FDecoder) MakeDecoder();
    std::int64_t got = 0;
    if (FRead < FDataSize) {
      // Set before each read, so decoding does not depend on where other use of the source left
      // the stream.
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
  // The draining step can still return PCM and so give true; the call after it skips the loop and
  // gives false.
  return !pcm.empty();
}

}  // namespace marvok
