/*
 * Decodes compressed audio from a WAV stream into PCM, writes it to an image stream and then puts
 * a header before it. The steps share state: the noted data range and source pointer feed the
 * decoding, the target format chosen first sets the decoder's channels and rate, and the decoded
 * length fills the header. Each step refuses or fails with a code and a stored text, and
 * exceptions during decoding and saving are turned into such failures.
 */
#include "audio/wave/TWaveConverter.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "audio/wave/TWavHeaderWalk.h"
#include "audio/wave/WavHeaderLayout.h"
#include "audio/wave/WavTypes.h"
#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "platform/base/MediaModule.h"
#include "platform/media/MpegAudioDecoder.h"

namespace marvok {
namespace {

constexpr std::size_t ReadBytes = 64 * 1024;

// The first 18 bytes of a format block: tag, channels, rate, bytes per second, block align,
// bits per sample, extra size.
struct TWaveFormat {
  std::uint16_t Tag = 0, Channels = 0;
  std::uint32_t Rate = 0, BytesPerSecond = 0;
  std::uint16_t BlockAlign = 0, Bits = 0;
};

// Reads the first 16 bytes only. The block is zero-filled before a shorter payload is copied in,
// so missing fields come out as 0.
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

// Releases a decoder of the module when it goes.
struct TDecoderRef {
  media::IMpegAudioDecoder* Decoder = nullptr;
  ~TDecoderRef() {
    if (Decoder) Decoder->Release();
  }
};

}  // namespace

TWaveConverter::TWaveConverter(TStream& image) : FImage(image) {}

// Stores the text and hands the code back, so a caller can fail in one return. Success does not
// clear the text: it means something only after a failure.
std::uint32_t TWaveConverter::Fail(std::uint32_t code, std::string text) {
  FError = std::move(text);
  return code;
}

bool TWaveConverter::LoadWave(TStream& source) {
  // Stays null until everything below has succeeded, so after a failed load the later steps refuse
  // instead of using an old source.
  FSource = nullptr;
  SourceFormat.fill(0);
  TWavHeaderWalk walk(source);
  std::vector<std::uint8_t> fmt;
  if (!walk.FindFormat(fmt)) {
    Fail(Failed, "no RIFF/WAVE header with a fmt chunk");
    return false;
  }
  // The block holds 129 bytes: a longer payload is refused, never written past it.
  if (fmt.size() > MaxFormatSize) {
    Fail(Failed, "fmt chunk of " + std::to_string(fmt.size()) + " bytes: longer than a format block (" +
                     std::to_string(MaxFormatSize) + ")");
    return false;
  }
  std::copy(fmt.begin(), fmt.end(), SourceFormat.begin());   // shorter than 18: zeros follow
  TRiffChunk data;
  if (!walk.FindData(data)) {
    Fail(Failed, "no data chunk");
    return false;
  }
  FDataAt = data.PayloadAt();
  FDataSize = walk.HeldDataBytes(data);
  FSource = &source;
  return true;
}

std::uint32_t TWaveConverter::SuggestTarget() {
  const TWaveFormat source = FormatOf(SourceFormat);
  if (!FSource || source.Tag != WAVE_FORMAT_MPEGLAYER3 || source.Channels == 0 || source.Channels > 2 ||
      source.Rate == 0 || source.Rate > 48000)
    return Fail(NotPossible, "not MPEG Layer III data of one or two channels at up to 48000 Hz");
  if (!LoadMediaModule() || !MediaModuleSymbol("MarvokCreateMpegAudioDecoder"))
    return Fail(NotPossible, MediaModuleLoaded() ? "the media decoder module has no MPEG decoder"
                                                 : MediaModuleLoadError());
  // Two bytes per sample: stereo at 44100 Hz gives a block align of 4 and 176400 bytes per second.
  const std::uint16_t align = std::uint16_t(source.Channels * 2);
  PutFormat(TargetFormat, {WAVE_FORMAT_PCM, source.Channels, source.Rate, source.Rate * align, align, 16});
  return 0;
}

std::uint32_t TWaveConverter::ConvertToPCM() {
  const auto create = reinterpret_cast<media::TCreateMpegAudioDecoder>(MediaModuleSymbol("MarvokCreateMpegAudioDecoder"));
  const TWaveFormat target = FormatOf(TargetFormat);
  if (!FSource || !create || target.Tag != WAVE_FORMAT_PCM) return Fail(NotPossible, "no target format");
  // Declared outside the try block, so the decoder is released on every return, also after an
  // exception.
  TDecoderRef decoder;
  if (create(target.Channels, target.Rate, &decoder.Decoder) != media::S_OK || !decoder.Decoder)
    return Fail(Failed, "the MPEG decoder could not be made");
  try {
    std::vector<std::uint8_t> chunk(ReadBytes);
    FImage.SetPosition(HeaderBytes);
    std::int64_t contents = 0;
    // Runs after each Decode, moving the decoded PCM to the image and counting it.
    auto drain = [&] {
      const std::uint8_t* pcm = nullptr;
      std::uint32_t bytes = 0;
      if (decoder.Decoder->TakePcm(&pcm, &bytes) != media::S_OK) throw EAuException("the MPEG decoder failed");
      FImage.WriteBuffer(pcm, bytes);
      contents += bytes;
    };
    FSource->SetPosition(FDataAt);
    for (std::int64_t left = FDataSize; left > 0;) {
      // Bounded by what is left of the data, so chunks after it never reach the decoder.
      const std::int64_t got = FSource->Read(chunk.data(), std::min<std::int64_t>(left, std::int64_t(chunk.size())));
      if (got <= 0) break;   // the file got shorter: what was there is decoded
      left -= got;
      if (decoder.Decoder->Decode(chunk.data(), std::uint32_t(got), false) != media::S_OK)
        throw EAuException("the MPEG decoder failed");
      drain();
    }
    // The closing call carries no input; the drain after it collects what the decoder still gives
    // at the end.
    if (decoder.Decoder->Decode(nullptr, 0, true) != media::S_OK) throw EAuException("the MPEG decoder failed");
    drain();
    // An empty data chunk converts to an empty sound; data that yield no PCM are an error.
    if (contents == 0 && FDataSize > 0) return Fail(Failed, "no MPEG audio frame in the data");
    // At most 4294967251 bytes, so that both 32-bit sizes SaveWave writes fit without wrapping.
    if (contents > std::int64_t(0xFFFFFFFFu) - HeaderBytes)
      return Fail(Failed, "the decoded sound is too long for a WAV file");
    FContents = contents;
  } catch (const std::exception& e) {
    return Fail(Failed, e.what());
  }
  // SaveWave takes the header's format fields from SourceFormat, which must describe PCM by then.
  SourceFormat = TargetFormat;
  return 0;
}

std::uint32_t TWaveConverter::SaveWave(TStream& target) {
  static_assert(HeaderBytes == PcmHeaderLayout.Bytes);
  std::uint8_t header[HeaderBytes];
  PutHeaderFrame(header, PcmHeaderLayout, std::uint32_t(FContents + HeaderBytes - 8), std::uint32_t(FContents), 0);
  std::copy_n(SourceFormat.begin(), 16, header + TWavHeaderLayout::FmtAt);
  try {
    target.SetPosition(0);
    target.WriteBuffer(header, HeaderBytes);
    if (&target != &FImage) {   // the contents copied behind the header
      std::vector<std::uint8_t> chunk(ReadBytes);
      // Contents of 150000 bytes go in pieces of 65536, 65536 and 18928.
      for (std::int64_t at = 0; at < FContents;) {
        const std::int64_t n = std::min<std::int64_t>(FContents - at, std::int64_t(chunk.size()));
        FImage.SetPosition(HeaderBytes + at);
        FImage.ReadBuffer(chunk.data(), n);
        target.WriteBuffer(chunk.data(), n);
        at += n;
      }
    }
    target.Flush();
  } catch (const std::exception& e) {
    return Fail(Failed, std::string("writing the converted image failed: ") + e.what());
  }
  return 0;
}

}  // namespace marvok
