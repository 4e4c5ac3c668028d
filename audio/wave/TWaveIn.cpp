#include "audio/wave/TWaveIn.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "audio/convert/SampleProcs.h"
#include "audio/convert/TBlockWorkers.h"
#include "audio/wave/G711Procs.h"
#include "ground/LittleEndian.h"
#include "platform/base/AuFileStream.h"
#include "platform/base/Processors.h"

namespace marvok {

// ---- the data kinds ------------------------------------------------------------------

// The parts every reader shares: what is left of the data chunk, so that reading stops at
// its end (chunks after the data are never sound), and whether the length is exact.
class TDataReaderBase : public TWavDataReader {
public:
  explicit TDataReaderBase(std::int64_t dataSize) : FDataSize(dataSize), FLeft(dataSize) {}
  bool LengthIsExact() const override { return true; }

protected:
  // Reading resumes `offset` bytes into the data.
  void RestartAt(std::int64_t offset) { FLeft = std::max<std::int64_t>(FDataSize - offset, 0); }

  const std::int64_t FDataSize;
  std::int64_t FLeft;   // data bytes not yet read from the file
};

// Integer PCM: whole frames of the data chunk, as they are.
class TWaveIn::TPcmData : public TDataReaderBase {
public:
  explicit TPcmData(TWaveIn& in) : TDataReaderBase(in.FDataSize), In(in) {}
  TDelivery Open() override {
    return {In.Channels, In.SampleRate, In.BitsPerSample, FDataSize - FDataSize % In.FrameSize(), true, {}};
  }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const std::int32_t f = In.FrameSize();
    const std::int64_t wanted = std::min<std::int64_t>(BufferSize - BufferSize % f, FLeft - FLeft % f);
    const auto got = std::int32_t(std::max<std::int64_t>(In.Stream->Read(buffer.data(), wanted), 0));
    FLeft -= got;
    return got;
  }
  bool Seek(std::int64_t& frame) override {
    RestartAt(frame * In.FrameSize());
    return In.SeekData(frame * In.FrameSize());
  }

private:
  TWaveIn& In;
};

// 32-bit float, and any other width read as 64-bit doubles; delivered as 32-bit integers.
class TWaveIn::TFloatData : public TDataReaderBase {
public:
  explicit TFloatData(TWaveIn& in) : TDataReaderBase(in.FDataSize), In(in) {
    in.FSinglePrecision = in.FFmtBitsPerSample == 32;
  }
  TDelivery Open() override {
    const std::int64_t whole = FDataSize - FDataSize % FileFrame();
    return {In.Channels, In.SampleRate, 32, In.FSinglePrecision ? whole : whole / 2, true, {}};
  }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const std::int64_t wanted =
        std::min<std::int64_t>(BufferSize - BufferSize % (In.Channels * 8), FLeft - FLeft % FileFrame());
    const auto got = std::int32_t(std::max<std::int64_t>(In.Stream->Read(buffer.data(), wanted), 0));
    FLeft -= got;
    if (In.FSinglePrecision) {
      Float32ToPcm32InPlace(buffer.data(), got);
      return got;
    }
    Float64ToPcm32InPlace(buffer.data(), got);
    return got / 2;
  }
  bool Seek(std::int64_t& frame) override {
    RestartAt(frame * FileFrame());
    return In.SeekData(frame * FileFrame());
  }

private:
  std::int32_t FileFrame() const { return In.Channels * (In.FSinglePrecision ? 4 : 8); }
  TWaveIn& In;
};

// The ADPCM kinds: many whole blocks read per refill (one system call) and decoded at once,
// each into its place, in parts on several threads where the machine has the processors.
// With threads, the next refill is read at once and decoded while the current one is
// delivered. Blocks carry their own predictor state, so the bytes are those of one block
// after another. The data chunk decides the length: a short last block gives the frames it
// holds, and a nonzero fact count can only shorten it (0 means unknown). Seeks go to the
// block that holds the frame.
class TWaveIn::TAdpcmData : public TDataReaderBase {
public:
  // Decoded bytes a refill aims at: with threads, enough to keep their hand-over small against
  // their work; without, little enough to stay in the caches the rest of the chain reads from.
  static constexpr std::size_t RefillTarget = std::size_t(1) << 20;
  static constexpr std::size_t SingleRefillTarget = std::size_t(64) << 10;
  // A thread gets at least this much output to decode, or it costs more than it saves.
  static constexpr std::size_t PartTarget = std::size_t(256) << 10;
  static constexpr std::int32_t MaxThreads = 4;

  TAdpcmData(TWaveIn& in, bool ms, std::uint16_t blockAlign, std::uint16_t samplesPerBlock, std::uint32_t frames)
      : TDataReaderBase(in.FDataSize), In(in), FBlockAlign(blockAlign), FSamplesPerBlock(samplesPerBlock),
        FMs(ms), FFrames(frames) {}
  ~TAdpcmData() override { Drop(); }

  TDelivery Open() override {
    const std::int64_t held = (FDataSize / FBlockAlign) * FramesIn(FBlockAlign) + FramesIn(FDataSize % FBlockAlign);
    const std::int64_t frames = FFrames != 0 ? std::min<std::int64_t>(FFrames, held) : held;
    const bool valid = FormatValid();
    return {In.Channels, In.SampleRate, 16, frames * 2 * In.Channels, valid,
            valid ? std::string() : std::to_string(In.FFmtBitsPerSample) + "-bit codes are not decoded"};
  }
  // The refill buffer TWaveIn gives this reader: a whole number of decoded blocks.
  std::size_t RefillBytes() const { return BlocksPerRefill() * BlockBytesOut(); }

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
    RestartAt(block * FBlockAlign);
    return In.SeekData(block * FBlockAlign);
  }

protected:
  virtual bool FormatValid() const { return true; }
  // The frames the decoder gives for a block of which `bytes` are present (FBlockAlign: all).
  virtual std::int64_t FramesIn(std::int64_t bytes) const = 0;

  TWaveIn& In;
  const std::uint16_t FBlockAlign;
  const std::uint16_t FSamplesPerBlock;

private:
  // Decoded bytes of a whole block.
  std::size_t BlockBytesOut() const {
    const auto c = std::uint16_t(In.Channels);
    return FMs ? MSBlockBytesOut(FSamplesPerBlock, c) : DVIBlockBytesOut(FBlockAlign, c);
  }
  // Decodes the blocks of `run` (the last may be short) into `samples`, BlockBytesOut each.
  // Not virtual: the workers call it, also while a reader of a derived kind is being destroyed.
  void DecodeRun(std::span<const std::uint8_t> run, std::span<std::uint8_t> samples) const {
    const auto c = std::uint16_t(In.Channels);
    if (FMs) DecodeMSBlockRun(run, FBlockAlign, c, FSamplesPerBlock, In.FMSState, samples);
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
      const std::int64_t n = In.Stream->Read(slot.Run.data() + got, wanted - got);
      if (n <= 0) break;
      got += n;
    }
    FLeft -= got;
    if (got <= 0) return false;
    const std::size_t per = BlockBytesOut();
    slot.Got = std::size_t(got);
    slot.Blocks = (slot.Got + FBlockAlign - 1) / FBlockAlign;
    const std::int64_t present = got - std::int64_t(slot.Blocks - 1) * FBlockAlign;
    const auto last = std::min<std::int64_t>(std::int64_t(per), FramesIn(present) * 2 * In.Channels);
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
  const std::uint32_t FFrames;
  std::array<TSlot, 2> FSlots;
  std::size_t FNext = 0;   // the slot that is decoding, or decodes next
  bool FPending = false;   // a round is posted and not yet waited for
  // The round the workers decode: set before Post, read by them until Wait.
  std::span<const std::uint8_t> FPartRun;
  std::span<std::uint8_t> FPartSamples;
  std::int32_t FParts = 0;
  std::unique_ptr<TBlockWorkers> FWorkers;   // last: its threads end before the slots go
};

class TWaveIn::TImaData : public TAdpcmData {
public:
  explicit TImaData(TWaveIn& in)
      : TAdpcmData(in, false, in.FDVIBlockAlign, in.FDVISamplesPerBlock, in.FDVIFrameCount) {}

private:
  bool FormatValid() const override { return In.FFmtBitsPerSample == 4; }
  // The header's frame, then eight frames for each 4 bytes of every channel.
  std::int64_t FramesIn(std::int64_t bytes) const override {
    const std::int64_t c = In.Channels;
    if (bytes >= FBlockAlign) return c == 2 ? FBlockAlign - 7 : 2 * (FBlockAlign - 4) + 1;
    return bytes < 4 * c ? 0 : 1 + (bytes - 4 * c) / (4 * c) * 8;
  }
};

class TWaveIn::TMsData : public TAdpcmData {
public:
  explicit TMsData(TWaveIn& in)
      : TAdpcmData(in, true, in.FMSBlockAlign, in.FMSSamplesPerBlock, in.FMSFrameCount) {}

private:
  // The header's two frames, then one frame for each byte per channel of stereo, two of mono;
  // never more than the samples per block.
  std::int64_t FramesIn(std::int64_t bytes) const override {
    const std::int64_t c = In.Channels;
    const std::int64_t whole = c == 2 ? FSamplesPerBlock : 2 + 2 * ((FSamplesPerBlock - 2) / 2);
    if (bytes >= FBlockAlign) return whole;
    return bytes < 7 * c ? 0 : std::min<std::int64_t>(whole, (bytes - 6 * c) * 2 / c);
  }
};

// G.711 A-law and µ-law: a byte per sample in the file, a 16-bit sample delivered; each refill
// reads half a buffer of codes and expands them by the law's table.
class TWaveIn::TG711Data : public TDataReaderBase {
public:
  TG711Data(TWaveIn& in, const TG711Table& table) : TDataReaderBase(in.FDataSize), In(in), FTable(table) {}
  TDelivery Open() override { return {In.Channels, In.SampleRate, 16, (FDataSize - FDataSize % In.Channels) * 2, true, {}}; }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const std::int32_t c = In.Channels;
    const std::int64_t wanted = std::min<std::int64_t>(BufferSize / 2 - BufferSize / 2 % c, FLeft - FLeft % c);
    FCodes.resize(std::size_t(std::max<std::int64_t>(wanted, 0)));
    const auto got = std::int32_t(std::max<std::int64_t>(In.Stream->Read(FCodes.data(), wanted), 0));
    FLeft -= got;
    ExpandG711(std::span(FCodes).first(std::size_t(got)), FTable, buffer.data());
    return got * 2;
  }
  bool Seek(std::int64_t& frame) override {
    RestartAt(frame * In.Channels);
    return In.SeekData(frame * In.Channels);
  }

private:
  TWaveIn& In;
  const TG711Table& FTable;
  std::vector<std::uint8_t> FCodes;
};

TWaveIn::TWaveIn(TComponent* owner) : TAuFileIn(owner), FBuffer(BufferSize) {}

TWaveIn::~TWaveIn() { CloseFile(); }

TWavType TWaveIn::WavType() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FWavType;
}

std::uint16_t TWaveIn::CodedBitsPerSample() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FFmtBitsPerSample;
}

std::int64_t TWaveIn::DataOffset() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FDataOffset;
}

std::int64_t TWaveIn::DataSize() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FDataSize;
}

std::int64_t TWaveIn::ClaimedDataSize() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FClaimedDataSize;
}

namespace {

bool IsCompressed(TWavType type) {
  return type == TWavType::wtDVIADPCM || type == TWavType::wtMSADPCM || type == TWavType::wtACM;
}

TWavType TypeOfTag(std::uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return TWavType::wtPCM;
    case WAVE_FORMAT_ADPCM: return TWavType::wtMSADPCM;
    case WAVE_FORMAT_IEEE_FLOAT: return TWavType::wtIEEEFloat;
    case WAVE_FORMAT_ALAW: return TWavType::wtALaw;
    case WAVE_FORMAT_MULAW: return TWavType::wtMuLaw;
    case WAVE_FORMAT_DVI_ADPCM: return TWavType::wtDVIADPCM;
    case WAVE_FORMAT_MPEGLAYER3: return TWavType::wtACM;
    case WAVE_FORMAT_EXTENSIBLE: return TWavType::wtExtPCM;   // the sub-format decides
    default: return TWavType::wtUnsupported;
  }
}

}  // namespace

void TWaveIn::ScanHeader(std::vector<std::uint8_t>& fmt) {
  TotalBytes = 0;
  BitsPerSample = 0;
  SampleRate = 0;
  Channels = 0;
  FWavType = TWavType::wtUnsupported;
  FFmtBitsPerSample = 0;
  FChannelMask = 0;
  FFormatTag = 0;
  FRefusal.clear();
  FDVIFrameCount = 0;
  FMSFrameCount = 0;
  FDataOffset = 0;
  FDataSize = 0;
  FClaimedDataSize = -1;

  TWavHeaderWalk walk(*Stream);
  if (!walk.FindFormat(fmt) || !TakeFormat(fmt)) {
    FWavType = TWavType::wtUnsupported;
    return;
  }
  // A compressed kind's fact chunk stands before the data. Without one (ffmpeg writing to a
  // pipe) the count is unknown, as a count of 0 is, and the data's blocks give the length.
  if (IsCompressed(FWavType)) {
    TRiffChunk fact;
    std::uint32_t frames = 0;
    if (walk.FindFact(fact, frames)) {
      if (FWavType == TWavType::wtDVIADPCM) FDVIFrameCount = frames;
      if (FWavType == TWavType::wtMSADPCM) FMSFrameCount = frames;
    }
  }
  TRiffChunk data;
  if (!walk.FindData(data)) {
    FWavType = TWavType::wtUnsupported;
    return;
  }
  // An empty data chunk, also one that ends the file, is a file of no frames.
  FDataOffset = data.PayloadAt();
  FDataSize = walk.HeldDataBytes(data);
  const bool stated = data.Size != 0 && data.Size != 0xFFFFFFFFu && data.Size != 0x7FFFF000u;
  FClaimedDataSize = stated ? std::int64_t(data.Size) : -1;
}

// The fmt payload. False ends the scan as unsupported; the values read so far stay, and where
// the format itself is what is refused, FRefusal says so.
bool TWaveIn::TakeFormat(const std::vector<std::uint8_t>& fmt) {
  if (fmt.size() < 16) return false;
  const std::uint8_t* p = fmt.data();
  FFormatTag = le::U16(p);
  FWavType = TypeOfTag(FFormatTag);
  if (FWavType == TWavType::wtUnsupported) return Refuse("data of this format are not decoded");
  Channels = le::U16(p + 2);
  const std::uint32_t rate = le::U32(p + 4);
  SampleRate = std::int32_t(rate);
  const std::uint16_t blockAlign = le::U16(p + 12);
  FFmtBitsPerSample = le::U16(p + 14);
  BitsPerSample = FFmtBitsPerSample;
  if (Channels == 0 || rate > 0x7FFFFFFFu) return false;

  // The extension's fields stand at fixed places (the sub-format at 24); an extension longer
  // than 22 bytes, or bytes after it, are passed over.
  if (FFormatTag == WAVE_FORMAT_EXTENSIBLE && (fmt.size() < 40 || !TakeSubFormat(p + 24))) return false;
  if (FFormatTag == WAVE_FORMAT_EXTENSIBLE) FChannelMask = le::U32(p + 20);
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM:
      // The rest of the pipeline converts only these widths; a frame must fit the buffer.
      if (BitsPerSample != 8 && BitsPerSample != 16 && BitsPerSample != 24 && BitsPerSample != 32)
        return Refuse(std::to_string(BitsPerSample) + "-bit samples are not read");
      return FrameSize() <= BufferSize;
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat:
      return BitsPerSample != 0 && Channels * 8 <= BufferSize;
    case TWavType::wtALaw:
    case TWavType::wtMuLaw:
      if (FFmtBitsPerSample != 8) return Refuse(std::to_string(FFmtBitsPerSample) + "-bit codes are not decoded");
      return Channels * 2 <= BufferSize;
    case TWavType::wtDVIADPCM:
    case TWavType::wtMSADPCM:
      return TakeAdpcmFormat(fmt, blockAlign);
    case TWavType::wtACM:
      return true;
    case TWavType::wtUnsupported:
      break;
  }
  return false;
}

// The sub-format of an extensible header: the form of a format tag (its first two bytes, then
// the fixed rest) for the kinds the reader decodes.
bool TWaveIn::TakeSubFormat(const std::uint8_t* guid) {
  const TGuid subFormat = GuidFromBytes(guid);
  const auto is = [&](const TWavGuid& known) { return GuidsEqual(subFormat, GuidFromBytes(known.data())); };
  FWavType = is(KSDATAFORMAT_SUBTYPE_PCM)          ? TWavType::wtExtPCM
             : is(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? TWavType::wtExtIEEEFloat
             : is(KSDATAFORMAT_SUBTYPE_ALAW)       ? TWavType::wtALaw
             : is(KSDATAFORMAT_SUBTYPE_MULAW)      ? TWavType::wtMuLaw
                                                   : TWavType::wtUnsupported;
  if (FWavType != TWavType::wtUnsupported) return true;
  // Another kind in the tag form names its tag; any other identifier stands as it is.
  TWavGuid base = KSDATAFORMAT_SUBTYPE_PCM;
  base[0] = guid[0];
  base[1] = guid[1];
  if (std::equal(base.begin(), base.end(), guid)) {
    FFormatTag = le::U16(guid);
    return Refuse("data of this format are not decoded");
  }
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le::U32(guid), le::U16(guid + 4),
                le::U16(guid + 6), guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
  FRefusal = std::string("an extensible WAV file of sub-format {") + text + "}: data of this format are not decoded";
  return false;
}

// What the file is, for a message: "a GSM 6.10 WAV file", "an IMA ADPCM WAV file".
std::string TWaveIn::Kind() const {
  std::string name(FWavType == TWavType::wtUnsupported ? FormatTagName(FFormatTag) : WavKindName(FWavType));
  if (name.empty()) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "0x%04X", FFormatTag);
    return std::string("a WAV file of format tag ") + tag;
  }
  const bool vowel = std::string_view("AEIOUaeiou").find(name[0]) != std::string_view::npos || name.starts_with("MPEG");
  return (vowel ? "an " : "a ") + name + " WAV file";
}

// Refuses the file's format, saying which and why; false, for the scan to end.
bool TWaveIn::Refuse(std::string why) {
  FRefusal = Kind() + ": " + why;
  return false;
}

// Only headers whose blocks the decoders can serve within their buffers are taken.
bool TWaveIn::TakeAdpcmFormat(const std::vector<std::uint8_t>& fmt, std::uint16_t blockAlign) {
  if (fmt.size() < 20 || Channels > 2) return false;
  const std::uint8_t* p = fmt.data();
  const std::int32_t a = blockAlign;
  const std::int32_t c = Channels;
  const std::int32_t samplesPerBlock = le::U16(p + 18);
  if (FWavType == TWavType::wtDVIADPCM) {
    if (a < 4 * c) return false;
    if (c == 2 && (a - 8) % 8 != 0) return false;
    const std::int32_t frames = c == 2 ? a - 7 : 2 * (a - 4) + 1;
    if (frames * 2 * c > BufferSize) return false;
    if (samplesPerBlock == 0 || samplesPerBlock > frames) return false;
    FDVIBlockAlign = blockAlign;
    FDVISamplesPerBlock = std::uint16_t(samplesPerBlock);
    return true;
  }
  if (fmt.size() < 22) return false;
  const std::uint16_t count = le::U16(p + 20);
  if (count == 0 || count > MSMaxCoefficients || fmt.size() < 22u + 4u * count) return false;
  if (a < 7 * c || samplesPerBlock < 2) return false;
  const std::int32_t codeBytes = c == 2 ? samplesPerBlock - 2 : (samplesPerBlock - 2) / 2;
  if (codeBytes > a - 7 * c) return false;
  const std::int32_t decodedBytes =
      c == 2 ? 4 * samplesPerBlock : (2 + 2 * ((samplesPerBlock - 2) / 2)) * 2;
  if (decodedBytes > BufferSize) return false;
  FMSBlockAlign = blockAlign;
  FMSSamplesPerBlock = std::uint16_t(samplesPerBlock);
  FMSState.CoefficientCount = count;
  for (std::uint16_t i = 0; i < count; ++i) {
    FMSState.Coefficients[i].Coef1 = le::I16(p + 22 + 4 * i);
    FMSState.Coefficients[i].Coef2 = le::I16(p + 24 + 4 * i);
  }
  return true;
}

// An ADPCM reader decodes many blocks per refill, into a buffer made to hold them.
std::unique_ptr<TWavDataReader> TWaveIn::WithRefillBuffer(std::unique_ptr<TAdpcmData> reader) {
  FBuffer.resize(reader->RefillBytes());
  return reader;
}

std::unique_ptr<TWavDataReader> TWaveIn::MakeDataReader(const std::vector<std::uint8_t>& fmt) {
  FBuffer.resize(BufferSize);
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM: return std::make_unique<TPcmData>(*this);
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat: return std::make_unique<TFloatData>(*this);
    case TWavType::wtDVIADPCM: return WithRefillBuffer(std::make_unique<TImaData>(*this));
    case TWavType::wtMSADPCM: return WithRefillBuffer(std::make_unique<TMsData>(*this));
    case TWavType::wtALaw: return std::make_unique<TG711Data>(*this, ALawTable());
    case TWavType::wtMuLaw: return std::make_unique<TG711Data>(*this, MuLawTable());
    case TWavType::wtACM:
      return MakeMp3DataReader({*Stream, fmt, FDataOffset, FDataSize, Channels, SampleRate});
    case TWavType::wtUnsupported: break;
  }
  return nullptr;
}

void TWaveIn::OpenFile() {
  std::lock_guard lock(FileLock);
  if (OpenCount > 0) return;
  HeaderValid = true;
  FSinglePrecision = false;
  FWavType = TWavType::wtUnsupported;
  FFailureReason.clear();
  FReader.reset();
  Stream.reset();
  Stream = std::make_unique<TAuFileStream>(FFileName, OpenMode);
  std::vector<std::uint8_t> fmt;
  try {
    ScanHeader(fmt);
  } catch (const std::exception& e) {
    // Kept for those who ask Valid, which takes the raise as "not valid": a header that could
    // not be read is not a file of the wrong kind.
    FFailureReason = std::string("reading it failed: ") + e.what();
    throw;
  }
  if (FWavType == TWavType::wtUnsupported) {
    HeaderValid = false;
    FFailureReason = FRefusal;
    OpenCount = 1;
    return;
  }
  FReader = MakeDataReader(fmt);
  if (!FReader) {
    // Data this build cannot decode: not counted, the next OpenFile scans the file again.
    HeaderValid = false;
    return;
  }
  TWavDataReader::TDelivery delivery;
  try {
    delivery = FReader->Open();   // MPEG data are read through here, to count their frames
  } catch (const std::exception& e) {
    FFailureReason = std::string("reading it failed: ") + e.what();
    FReader.reset();
    throw;
  }
  if (!delivery.Valid) {
    // A failed conversion is not counted as an open either: the next OpenFile tries again.
    HeaderValid = false;
    if (!delivery.Failure.empty()) FFailureReason = Kind() + ": " + delivery.Failure;
    FReader.reset();
    BitsPerSample = 0;
    return;
  }
  Channels = delivery.Channels;
  SampleRate = delivery.SampleRate;
  BitsPerSample = delivery.BitsPerSample;
  TotalBytes = delivery.TotalBytes;
  HeaderValid = delivery.Valid;
  OpenCount = 1;
}

void TWaveIn::CloseFile() {
  std::lock_guard lock(FileLock);
  // A stream left by an open that was not counted is released too, so no handle lingers.
  FReader.reset();
  Stream.reset();
  OpenCount = 0;
}

std::uint32_t TWaveIn::ChannelMask() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FChannelMask;
}

bool TWaveIn::LengthIsExact() {
  std::lock_guard lock(FileLock);
  // A file that ended before its header's length (another program cut it) is not exact.
  return FReader && FReader->LengthIsExact() && !EndedShort;
}

std::int64_t TWaveIn::DecodedBytes() {
  std::lock_guard lock(FileLock);
  return FReader ? FReader->DecodedBytes() : 0;
}

// A counted estimate (MPEG data) does not end the data: the decoder does, unless a range end
// was asked for.
bool TWaveIn::TotalBytesEndsData() const { return FEndSample != -1 || !FReader || FReader->LengthIsExact(); }

void TWaveIn::Refill() {
  WindowStart = 1;
  WindowEnd = Stream && FReader ? FReader->RefillExchange(FBuffer) : 0;
  // At the end an estimate that proved wrong gives way to what was there: the data did not
  // end short of a promise (the links after this one keep the length they announced).
  if (WindowEnd == 0 && FReader && !FReader->LengthIsExact() && FStartSample == 0 && FEndSample == -1) {
    TotalBytes = BytesDelivered.load();
    if (FrameBytes > 0) TotalSamples = TotalBytes / FrameBytes;
  }
}

void TWaveIn::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  if (!Busy) throw EAuException("The Stream is not opened");
  if (WindowStart > WindowEnd) Refill();
  const std::int32_t f = FrameSize();
  const std::int32_t available = WindowEnd - WindowStart + 1;
  std::int32_t count = f > 0 ? bytes - bytes % f : 0;
  // Only whole frames leave the buffer: a cut last frame is dropped, not delivered.
  if (available < count) count = f > 0 ? available - available % f : 0;
  data = FBuffer.data() + (WindowStart - 1);
  WindowStart += count;
  bytes = count;
}

bool TWaveIn::SeekInternal(std::int64_t& sample) {
  WindowStart = 1;
  WindowEnd = 0;
  if (!Stream || !FReader || sample < 0) return false;
  return FReader->Seek(sample);
}

// Where a reader's byte offset into the data lies in the file.
bool TWaveIn::SeekData(std::int64_t offset) {
  Stream->SetPosition(FDataOffset + offset);
  return true;
}

}  // namespace marvok
