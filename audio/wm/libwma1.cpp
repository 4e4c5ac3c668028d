/*
 * Bridges a pipeline stream to a media decoder through one wma_sync_reader record, which the
 * functions share as their only per-input state. Opening obtains a decoder, tries the stream up to
 * twice and copies the chosen format into the record. Reads then hand out slices of a block the
 * decoder owns, fetching the next block once the held one is used up. Seeking and closing drop the
 * held block, so pointers from earlier reads must not be used afterwards.
 */
#include "audio/wm/libwma1.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ground/EAuException.h"
#include "platform/base/MediaModule.h"

namespace marvok {

namespace {

std::unique_ptr<media::IMediaDecoder> ModuleDecoder() {
  if (!LoadMediaModule()) return nullptr;   // on first need: programs that never decode never load it
  const auto create = reinterpret_cast<media::TCreateMediaDecoder>(MediaModuleSymbol(media::MediaDecoderSymbol));
  return std::unique_ptr<media::IMediaDecoder>(create ? create() : nullptr);
}

std::atomic<TMediaDecoderFactory> GFactory{nullptr};

std::unique_ptr<media::IMediaDecoder> MakeDecoder() {
  // Loaded once into a local, so a concurrent SetMediaDecoderFactory cannot turn the pointer null
  // between the test and the call.
  const TMediaDecoderFactory factory = GFactory.load();
  return factory ? factory() : ModuleDecoder();
}

// The attribute names the bridge answers, by what they mean.
bool TagKeyOf(std::u16string_view name, media::TTagKey& key) {
  using media::TTagKey;
  static constexpr struct { std::u16string_view Name; TTagKey Key; } names[] = {
      {u"Author", TTagKey::Artist},      {u"Title", TTagKey::Title}, {u"WM/AlbumTitle", TTagKey::Album},
      {u"WM/Genre", TTagKey::Genre},     {u"WM/Track", TTagKey::Track}, {u"WM/Year", TTagKey::Year},
      {u"Copyright", TTagKey::Copyright},
  };
  // The match is exact and case-sensitive; on a miss `key` keeps the caller's value.
  for (const auto& row : names)
    if (row.Name == name) {
      key = row.Key;
      return true;
    }
  return false;
}

void DropSample(wma_sync_reader& r) {
  r.sample = nullptr;
  r.sample_length = r.sample_offset = 0;
}

}  // namespace

void SetMediaDecoderFactory(TMediaDecoderFactory factory) { GFactory = factory; }

void sync_reader_open(wma_sync_reader& r, TStream* source, bool highPrecision, std::int8_t channelsRequest) {
  // Starting from a fresh record releases a reader still held and clears the format and failure of
  // an earlier open.
  r = wma_sync_reader();
  std::unique_ptr<media::IMediaDecoder> decoder = MakeDecoder();
  if (!decoder) {
    r.failure = MediaModuleLoaded() ? "the media decoder module has no decoder" : MediaModuleLoadError();
    return;
  }
  const media::TFormatRequest request{highPrecision, channelsRequest};
  media::TOpenedMedia opened = decoder->Open(*source, request);
  if (!opened.Opened) {
    // Copied now because the second open overwrites `opened`; the first reason is preferred when
    // both attempts give one.
    const std::string firstFailure = opened.ReadFailure;
    try {
      source->Seek(30, TSeekOrigin::soBeginning);
    } catch (const std::exception&) {   // the second open then fails as the first did
    }
    opened = decoder->Open(*source, request);
    if (!opened.Opened) {
      const std::string& failure = firstFailure.empty() ? opened.ReadFailure : firstFailure;
      if (!failure.empty()) r.failure = "reading it failed: " + failure;
      return;
    }
  }
  // The record takes the decoder only after a successful open, so a null reader marks failure. A
  // source without audio keeps its reader, but has_audio stays false and the format reads as
  // zeros.
  r.reader = std::move(decoder);
  if (!opened.HasAudio) return;
  r.has_audio = true;
  r.output_number = opened.Output;
  r.channels = opened.Format.Channels;
  r.sample_rate = opened.Format.SampleRate;
  r.bits_per_sample = opened.Format.BitsPerSample;
  r.is_protected = opened.Protected;
  // A negative play time would become a huge unsigned value, so it is stored as 0, meaning
  // unknown.
  r.duration = opened.PlayTime100ns > 0 ? std::uint64_t(opened.PlayTime100ns) : 0;
  r.codec_name = opened.CodecName;
  r.coded_bits = opened.CodedBits;
}

void sync_reader_format(wma_sync_reader& r, std::uint16_t& channels, std::uint16_t& bitsPerSample,
                        std::uint32_t& sampleRate) {
  const bool chosen = r.has_audio;
  channels = chosen ? std::uint16_t(r.channels) : 0;
  bitsPerSample = chosen ? std::uint16_t(r.bits_per_sample) : 0;
  sampleRate = chosen ? r.sample_rate : 0;
}

std::int64_t sync_reader_duration_cs(wma_sync_reader& r) {
  // Extended precision, rounded to nearest with ties to even (the default rounding mode).
  return std::llrint(static_cast<long double>(r.duration) / 100000.0L);
}

std::u16string sync_reader_text(wma_sync_reader& r, std::u16string_view name) {
  media::TTagKey key{};
  if (!r.reader || !r.has_audio || !TagKeyOf(name, key)) return {};
  return r.reader->Tag(key);
}

// A read never spans two blocks: it returns at most what is left of the held one.
void sync_reader_read(wma_sync_reader& r, std::uint8_t*& data, std::uint32_t& bytes) {
  const std::uint32_t wanted = bytes;
  for (;;) {
    if (r.sample_offset < r.sample_length) {
      // With 4096 bytes held and 3000 wanted, the first call gives 3000 and the next 1096.
      const std::uint32_t m = std::min(r.sample_length - r.sample_offset, wanted);
      data = r.sample + r.sample_offset;
      bytes = m;
      r.sample_offset += m;
      return;
    }
    // Dropped before the decoder is asked again, so that neither the end nor a thrown failure
    // leaves a used-up block in the record.
    DropSample(r);
    if (!r.reader) break;
    const media::TDecodedBlock block = r.reader->Read();
    if (block.Status == media::TReadStatus::End) break;
    if (block.Status == media::TReadStatus::Failed) throw EAuException(block.Failure);
    r.sample = block.Data;   // a block of 0 bytes is passed over
    r.sample_length = block.Bytes;
  }
  data = nullptr;
  bytes = 0;
}

// c hundredths are c/100 s of frames at the chosen rate, to the nearest frame (halves up).
bool sync_reader_seek(wma_sync_reader& r, std::uint32_t positionCs) {
  // The product is taken in 64 bits, as 32 would overflow after about 16 minutes at 44100 Hz. One
  // hundredth at 22050 Hz is 220.5 frames, giving 221.
  return sync_reader_seek_frames(r, (std::int64_t(positionCs) * r.sample_rate + 50) / 100);
}

bool sync_reader_seek_frames(wma_sync_reader& r, std::int64_t frame) {
  // Dropped even if the seek then fails, so the next read asks the decoder for a new block.
  DropSample(r);
  return r.reader && r.reader->Seek(frame);
}

void sync_reader_close(wma_sync_reader& r) {
  if (!r.reader) return;
  r.reader->Close();
  r.reader.reset();
  DropSample(r);
}

}  // namespace marvok
