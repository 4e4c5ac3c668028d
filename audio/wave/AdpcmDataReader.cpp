// The ADPCM kinds of WAV data, IMA (DVI) and Microsoft: runs of blocks decoded with the run
// decoders of AdpcmProcs, each reader keeping its kind's block sizes, counts and coefficients.
#include <algorithm>
#include <array>

#include "audio/convert/TBlockWorkers.h"
#include "audio/wave/AdpcmProcs.h"
#include "audio/wave/TWavDataReader.h"
#include "platform/base/Processors.h"

namespace marvok {
namespace {

TMSState MSFormatOf(const TWavFormat& format) {
  TMSState state;
  state.CoefficientCount = std::uint16_t(format.Coefficients.size());
  std::copy(format.Coefficients.begin(), format.Coefficients.end(), state.Coefficients.begin());
  return state;
}

// The ADPCM kinds: many whole blocks read per refill (one system call) and decoded at once,
// each into its place, in parts on several threads where the machine has the processors.
// With threads, the next refill is read at once and decoded while the current one is
// delivered. Blocks carry their own predictor state, so the bytes are those of one block
// after another. The data chunk decides the length: a short last block gives the frames it
// holds, and a nonzero fact count can only shorten it (0 means unknown). Seeks go to the
// block that holds the frame.
class TAdpcmData : public TDataChunkReader {
public:
  // Decoded bytes a refill aims at: with threads, enough to keep their hand-over small against
  // their work; without, little enough to stay in the caches the rest of the chain reads from.
  static constexpr std::size_t RefillTarget = std::size_t(1) << 20;
  static constexpr std::size_t SingleRefillTarget = std::size_t(64) << 10;
  // A thread gets at least this much output to decode, or it costs more than it saves.
  static constexpr std::size_t PartTarget = std::size_t(256) << 10;
  static constexpr std::int32_t MaxThreads = 4;

  TAdpcmData(const TWavDataSource& source, bool ms)
      : TDataChunkReader(source), FChannels(source.Format.Channels), FRate(std::int32_t(source.Format.SampleRate)),
        FBlockAlign(source.Format.BlockAlign), FSamplesPerBlock(source.Format.SamplesPerBlock), FMs(ms),
        FFrames(source.FactFrames), FMSFormat(MSFormatOf(source.Format)) {}
  ~TAdpcmData() override { Drop(); }

  TDelivery Open() override {
    const std::int64_t held = (FDataSize / FBlockAlign) * FramesIn(FBlockAlign) + FramesIn(FDataSize % FBlockAlign);
    const std::int64_t frames = FFrames != 0 ? std::min<std::int64_t>(FFrames, held) : held;
    const std::string invalidity = Invalidity();
    return {FChannels, FRate, 16, frames * 2 * FChannels, invalidity.empty(), invalidity};
  }
  // A whole number of decoded blocks.
  std::size_t RefillBytes() const override { return BlocksPerRefill() * BlockBytesOut(); }

  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    TSlot& slot = FSlots[0];
    if (!ReadRun(slot, std::max<std::size_t>(1, buffer.size() / BlockBytesOut()))) return 0;
    DecodeParts(slot, buffer.first(slot.Blocks * BlockBytesOut()), 1);
    return slot.Bytes;
  }
  std::int32_t RefillExchange(std::vector<std::uint8_t>& buffer) override {
    if (Threads() <= 1) return Refill(buffer);
    if (!FPending) {
      if (!ReadRun(FSlots[FNext], BlocksPerRefill())) return 0;
      Post(FSlots[FNext]);
    }
    TSlot& done = FSlots[FNext];
    WaitPending();
    FNext ^= 1;
    // The next run decodes while this one is delivered: into the other slot's buffer, which
    // the caller no longer reads (it gave it back in the exchange before).
    if (ReadRun(FSlots[FNext], BlocksPerRefill())) Post(FSlots[FNext]);
    buffer.swap(done.Samples);
    return done.Bytes;
  }
  bool Seek(std::int64_t& frame) override {
    Drop();
    const std::int64_t block = frame / FSamplesPerBlock;
    frame = block * FSamplesPerBlock;
    return SeekTo(block * FBlockAlign);
  }

protected:
  // Why a header the scan took still cannot be decoded; empty when it can.
  virtual std::string Invalidity() const { return {}; }
  // The frames the decoder gives for a block of which `bytes` are present (FBlockAlign: all).
  virtual std::int64_t FramesIn(std::int64_t bytes) const = 0;

  const std::int32_t FChannels;
  const std::int32_t FRate;
  const std::uint16_t FBlockAlign;
  const std::uint16_t FSamplesPerBlock;

private:
  // Decoded bytes of a whole block.
  std::size_t BlockBytesOut() const {
    const auto c = std::uint16_t(FChannels);
    return FMs ? MSBlockBytesOut(FSamplesPerBlock, c) : DVIBlockBytesOut(FBlockAlign, c);
  }
  // Decodes the blocks of `run` (the last may be short) into `samples`, BlockBytesOut each.
  // Not virtual: the workers call it, also while a reader of a derived kind is being destroyed.
  void DecodeRun(std::span<const std::uint8_t> run, std::span<std::uint8_t> samples) const {
    const auto c = std::uint16_t(FChannels);
    if (FMs) DecodeMSBlockRun(run, FBlockAlign, c, FSamplesPerBlock, FMSFormat, samples);
    else DecodeDVIBlockRun(run, FBlockAlign, c, samples);
  }

  // One refill: its blocks as read, where they decode to, and what it delivers.
  struct TSlot {
    std::vector<std::uint8_t> Run;
    std::vector<std::uint8_t> Samples;
    std::size_t Got = 0;      // bytes read
    std::size_t Blocks = 0;   // blocks begun in them
    std::int32_t Bytes = 0;   // decoded bytes delivered: a short last block gives the frames it holds
  };

  std::size_t BlocksPerRefill() const {
    return std::max<std::size_t>(1, (Threads() > 1 ? RefillTarget : SingleRefillTarget) / BlockBytesOut());
  }

  // Reads the next `blocks` blocks of the data into the slot (fewer where the data or the
  // file end); false when nothing is left. On the calling thread, as every use of the file.
  bool ReadRun(TSlot& slot, std::size_t blocks) {
    slot.Run.resize(blocks * FBlockAlign);
    const std::int64_t wanted = std::min<std::int64_t>(std::int64_t(slot.Run.size()), FLeft);
    std::int64_t got = 0;
    while (got < wanted) {
      const std::int64_t n = ReadData(slot.Run.data() + got, wanted - got);
      if (n <= 0) break;
      got += n;
    }
    if (got <= 0) return false;
    const std::size_t per = BlockBytesOut();
    slot.Got = std::size_t(got);
    slot.Blocks = (slot.Got + FBlockAlign - 1) / FBlockAlign;
    const std::int64_t present = got - std::int64_t(slot.Blocks - 1) * FBlockAlign;
    const auto last = std::min<std::int64_t>(std::int64_t(per), FramesIn(present) * 2 * FChannels);
    slot.Bytes = std::int32_t(std::int64_t(slot.Blocks - 1) * std::int64_t(per) + last);
    return true;
  }

  // Decodes the slot into `samples` in `parts` contiguous parts of whole blocks, on the
  // workers when there is more than one, without waiting for them.
  void DecodeParts(TSlot& slot, std::span<std::uint8_t> samples, std::int32_t parts) {
    const std::span<const std::uint8_t> run = std::span<const std::uint8_t>(slot.Run).first(slot.Got);
    if (parts <= 1) {
      DecodeRun(run, samples);
      return;
    }
    if (!FWorkers)
      FWorkers = std::make_unique<TBlockWorkers>(Threads(), Threads(), [this](std::int32_t unit) { DecodePart(unit); });
    FPartRun = run;
    FPartSamples = samples;
    FParts = parts;
    FWorkers->Post();
    FPending = true;
  }
  // Starts decoding the slot on the workers: on as many as have a part's worth of it.
  void Post(TSlot& slot) {
    const std::size_t per = BlockBytesOut();
    slot.Samples.resize(BlocksPerRefill() * per);
    const std::size_t useful = std::max<std::size_t>(1, slot.Blocks * per / PartTarget);
    const auto parts = std::int32_t(std::min<std::size_t>({std::size_t(Threads()), useful, slot.Blocks}));
    DecodeParts(slot, std::span(slot.Samples).first(slot.Blocks * per), std::max(parts, 2));
  }
  void WaitPending() {
    if (!FPending) return;
    FPending = false;
    FWorkers->Wait();
  }
  // Forgets the run decoding ahead (a seek, the end of the reader).
  void Drop() {
    try {
      WaitPending();
    } catch (...) {
      // The run is dropped, and with it what went wrong in it.
    }
  }
  void DecodePart(std::int32_t part) const {
    if (part >= FParts) return;
    const std::size_t per = BlockBytesOut();
    const std::size_t count = FPartSamples.size() / per;
    const std::size_t from = count * std::size_t(part) / std::size_t(FParts);
    const std::size_t to = count * std::size_t(part + 1) / std::size_t(FParts);
    const std::size_t at = from * FBlockAlign;
    const std::size_t bytes = std::min(to * FBlockAlign, FPartRun.size()) - at;
    DecodeRun(FPartRun.subspan(at, bytes), FPartSamples.subspan(from * per, (to - from) * per));
  }
  // The processors this process may use, at most MaxThreads; with 1 the caller decodes.
  static std::int32_t Threads() {
    static const std::int32_t threads = std::clamp(UsableProcessors(), 1, MaxThreads);
    return threads;
  }

  const bool FMs;   // Microsoft ADPCM, else IMA
  const std::uint32_t FFrames;   // of the fact chunk; 0: unknown
  const TMSState FMSFormat;      // Microsoft ADPCM: the coefficient pairs of the fmt chunk
  std::array<TSlot, 2> FSlots;
  std::size_t FNext = 0;   // the slot that is decoding, or decodes next
  bool FPending = false;   // a round is posted and not yet waited for
  // The round the workers decode: set before Post, read by them until Wait.
  std::span<const std::uint8_t> FPartRun;
  std::span<std::uint8_t> FPartSamples;
  std::int32_t FParts = 0;
  std::unique_ptr<TBlockWorkers> FWorkers;   // last: its threads end before the slots go
};

class TImaData final : public TAdpcmData {
public:
  explicit TImaData(const TWavDataSource& source)
      : TAdpcmData(source, false), FCodeBits(source.Format.BitsPerSample) {}

private:
  std::string Invalidity() const override {
    return FCodeBits == 4 ? std::string() : std::to_string(FCodeBits) + "-bit codes are not decoded";
  }
  // The header's frame, then eight frames for each 4 bytes of every channel.
  std::int64_t FramesIn(std::int64_t bytes) const override {
    const std::int64_t c = FChannels;
    if (bytes >= FBlockAlign) return c == 2 ? FBlockAlign - 7 : 2 * (FBlockAlign - 4) + 1;
    return bytes < 4 * c ? 0 : 1 + (bytes - 4 * c) / (4 * c) * 8;
  }

  const std::uint16_t FCodeBits;
};

class TMsData final : public TAdpcmData {
public:
  explicit TMsData(const TWavDataSource& source) : TAdpcmData(source, true) {}

private:
  // The header's two frames, then one frame for each byte per channel of stereo, two of mono;
  // never more than the samples per block.
  std::int64_t FramesIn(std::int64_t bytes) const override {
    const std::int64_t c = FChannels;
    const std::int64_t whole = c == 2 ? FSamplesPerBlock : 2 + 2 * ((FSamplesPerBlock - 2) / 2);
    if (bytes >= FBlockAlign) return whole;
    return bytes < 7 * c ? 0 : std::min<std::int64_t>(whole, (bytes - 6 * c) * 2 / c);
  }
};

}  // namespace

// Only headers whose blocks the decoders can serve within their buffers are taken.
bool AdpcmFormatFits(const TWavFormat& format) {
  if (format.PayloadSize < 20 || format.Channels > 2) return false;
  const std::int32_t a = format.BlockAlign;
  const std::int32_t c = format.Channels;
  const std::int32_t samplesPerBlock = format.SamplesPerBlock;
  if (format.FormatTag == WAVE_FORMAT_DVI_ADPCM) {
    if (a < 4 * c) return false;
    if (c == 2 && (a - 8) % 8 != 0) return false;
    const std::int32_t frames = c == 2 ? a - 7 : 2 * (a - 4) + 1;
    if (frames * 2 * c > TWavDataReader::BufferSize) return false;
    return samplesPerBlock != 0 && samplesPerBlock <= frames;
  }
  if (format.PayloadSize < 22) return false;
  const std::uint16_t count = format.CoefficientCount;
  if (count == 0 || count > MSMaxCoefficients || format.Coefficients.size() < count) return false;
  if (a < 7 * c || samplesPerBlock < 2) return false;
  const std::int32_t codeBytes = c == 2 ? samplesPerBlock - 2 : (samplesPerBlock - 2) / 2;
  if (codeBytes > a - 7 * c) return false;
  const std::int32_t decodedBytes = c == 2 ? 4 * samplesPerBlock : (2 + 2 * ((samplesPerBlock - 2) / 2)) * 2;
  return decodedBytes <= TWavDataReader::BufferSize;
}

std::unique_ptr<TWavDataReader> MakeAdpcmDataReader(const TWavDataSource& source) {
  if (source.Format.FormatTag == WAVE_FORMAT_ADPCM) return std::make_unique<TMsData>(source);
  return std::make_unique<TImaData>(source);
}

}  // namespace marvok
