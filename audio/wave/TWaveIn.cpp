#include "audio/wave/TWaveIn.h"

#include <algorithm>

#include "audio/convert/SampleProcs.h"
#include "audio/core/LittleEndian.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

// Reads the header from the stream's current position, counting the bytes it consumes (P):
// chunk payloads it skips are passed over by seeking, never kept.
class TWaveIn::THeaderScan {
public:
  explicit THeaderScan(TStream& stream)
      : FStream(stream), FStart(stream.Position()), FSize(stream.Size()) {}

  std::int64_t Consumed() const { return FConsumed; }
  std::int64_t Position() const { return FStart + FConsumed; }
  bool AtEnd() const { return Position() >= FSize; }
  bool LimitReached() const { return FConsumed >= ScanLimit; }
  std::int64_t Remaining() const { return FSize - Position(); }

  // Missing bytes read as zero; the result tells whether all `count` bytes were there.
  bool Read(std::uint8_t* destination, std::int64_t count) {
    std::fill_n(destination, count, std::uint8_t(0));
    const std::int64_t got = AtEnd() ? 0 : FStream.Read(destination, count);
    FConsumed += count;
    return got == count;
  }
  std::uint32_t U32() {
    std::uint8_t b[4];
    Read(b, 4);
    return le::U32(b);
  }
  void Skip(std::int64_t count) {
    FConsumed += count;
    FStream.SetPosition(Position());
  }
  void SkipPad(std::uint32_t size) {
    if (size & 1) Skip(1);
  }
  // The window moves on by one byte.
  void Slide(std::uint8_t (&window)[4]) {
    std::copy(window + 1, window + 4, window);
    Read(window + 3, 1);
  }
  // A chunk that is not the one expected: its size, its payload, its pad byte, then the
  // next identifier into the window.
  void SkipChunk(std::uint8_t (&window)[4]) {
    const std::uint32_t size = U32();
    Skip(std::int64_t(size) + (size & 1));
    Read(window, 4);
  }

private:
  TStream& FStream;
  const std::int64_t FStart;
  const std::int64_t FSize;
  std::int64_t FConsumed = 0;
};

// Read-ahead for the ADPCM blocks: the file is read in runs of whole blocks (one system call
// for many blocks), and the block reads take their blocks from the run as from the file. What
// the file lacks at its end is missing from the run too, so a short last block reads as it
// would from the file. A seek or a new stream drops the run.
class TWaveIn::TBlockRun : public TStream {
public:
  static constexpr std::int64_t RunBytes = 65536;

  void Clear() { FSize = FPos = 0; }
  // Makes sure a block can be taken: reads the next run when this one is spent.
  void Prepare(TStream& file, std::uint16_t blockAlign) {
    if (FPos < FSize) return;
    Clear();
    FData.resize(std::size_t(std::max<std::int64_t>(1, RunBytes / blockAlign) * blockAlign));
    while (FSize < std::int64_t(FData.size())) {
      const std::int64_t n = file.Read(FData.data() + FSize, std::int64_t(FData.size()) - FSize);
      if (n <= 0) break;
      FSize += n;
    }
  }
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::clamp<std::int64_t>(FSize - FPos, 0, count);
    std::copy_n(FData.data() + FPos, n, static_cast<std::uint8_t*>(buffer));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPos = offset + (origin == TSeekOrigin::soCurrent ? FPos
                     : origin == TSeekOrigin::soEnd   ? FSize
                                                      : 0);
    return FPos;
  }
  std::int64_t Size() override { return FSize; }
  void SetSize(std::int64_t) override {}

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FSize = 0;
  std::int64_t FPos = 0;
};

TWaveIn::TWaveIn(TComponent* owner)
    : TAuFileIn(owner), FBuffer(BufferSize), FBlockRun(std::make_unique<TBlockRun>()) {}

TWaveIn::~TWaveIn() { CloseFile(); }

TWavType TWaveIn::WavType() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FWavType;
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

namespace {

bool IsCompressed(TWavType type) {
  return type == TWavType::wtDVIADPCM || type == TWavType::wtMSADPCM || type == TWavType::wtACM;
}

bool IsFloat(TWavType type) {
  return type == TWavType::wtIEEEFloat || type == TWavType::wtExtIEEEFloat;
}

bool IsPcm(TWavType type) { return type == TWavType::wtPCM || type == TWavType::wtExtPCM; }

TWavType TypeOfTag(std::uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM: return TWavType::wtPCM;
    case WAVE_FORMAT_ADPCM: return TWavType::wtMSADPCM;
    case WAVE_FORMAT_IEEE_FLOAT: return TWavType::wtIEEEFloat;
    case WAVE_FORMAT_DVI_ADPCM: return TWavType::wtDVIADPCM;
    case WAVE_FORMAT_MPEGLAYER3: return TWavType::wtACM;
    case WAVE_FORMAT_EXTENSIBLE: return TWavType::wtExtPCM;   // the sub-format decides
    default: return TWavType::wtUnsupported;
  }
}

}  // namespace

void TWaveIn::ScanHeader() {
  TotalBytes = 0;
  BitsPerSample = 0;
  SampleRate = 0;
  Channels = 0;
  FWavType = TWavType::wtUnsupported;
  FFmtBitsPerSample = 0;
  FDVIFrameCount = 0;
  FMSFrameCount = 0;
  FDataOffset = 0;
  FDataSize = 0;

  THeaderScan scan(*Stream);
  std::uint8_t window[4];
  scan.Read(window, 4);
  TExpect expect = TExpect::RIFF;
  for (;;) {
    bool found = false;
    switch (expect) {
      case TExpect::RIFF:
        if (SameChunkId(window, "RIFF")) {
          scan.Read(window, 4);   // the RIFF size: never used, the window slides over it
          expect = TExpect::WAVE;
        } else {
          scan.Slide(window);
        }
        break;
      case TExpect::WAVE:
        if (SameChunkId(window, "WAVE")) {
          scan.Read(window, 4);
          expect = TExpect::Fmt;
        } else {
          scan.Slide(window);
        }
        break;
      case TExpect::Fmt:
        if (SameChunkId(window, "fmt ")) {
          const std::uint32_t size = scan.U32();
          // A payload that cannot end within the scan limit is never read into memory.
          if (std::int64_t(size) > ScanLimit - scan.Consumed()) {
            FWavType = TWavType::wtUnsupported;
            return;
          }
          std::vector<std::uint8_t> fmt(size);
          if (!scan.Read(fmt.data(), size) || !TakeFormat(fmt)) {
            FWavType = TWavType::wtUnsupported;
            return;
          }
          expect = IsCompressed(FWavType) ? TExpect::Fact : TExpect::Data;
          scan.SkipPad(size);
          scan.Read(window, 4);
        } else {
          scan.SkipChunk(window);
        }
        break;
      case TExpect::Fact:
        if (SameChunkId(window, "fact")) {
          const std::uint32_t size = scan.U32();
          std::uint8_t count[4];
          const std::uint32_t kept = std::min<std::uint32_t>(size, 4);
          scan.Read(count, kept);
          std::fill(count + kept, count + 4, std::uint8_t(0));
          scan.Skip(std::int64_t(size - kept) + (size & 1));
          if (FWavType == TWavType::wtDVIADPCM) FDVIFrameCount = le::U32(count);
          if (FWavType == TWavType::wtMSADPCM) FMSFrameCount = le::U32(count);
          scan.Read(window, 4);
          expect = TExpect::Data;
        } else {
          scan.SkipChunk(window);
        }
        break;
      case TExpect::Data:
        if (SameChunkId(window, "data")) {
          const std::uint32_t declared = scan.U32();
          FDataOffset = scan.Position();
          // A size beyond what the file holds (a cut file, or 0xFFFFFFFF from a writer that
          // never finished) and a size of 0 (never finalised) both mean the rest of the file.
          const std::int64_t held = std::max<std::int64_t>(scan.Remaining(), 0);
          FDataSize = declared == 0 || declared > held ? held : declared;
          if (IsPcm(FWavType) || IsFloat(FWavType)) TotalBytes = FDataSize;
          found = true;
        } else {
          scan.SkipChunk(window);
        }
        break;
    }
    if (scan.AtEnd() || scan.LimitReached()) {
      FWavType = TWavType::wtUnsupported;
      TotalBytes = 0;
      return;
    }
    if (found) return;
  }
}

// The fmt payload. False ends the scan as unsupported; the values read so far stay.
bool TWaveIn::TakeFormat(const std::vector<std::uint8_t>& fmt) {
  if (fmt.size() < 16) return false;
  const std::uint8_t* p = fmt.data();
  FWavType = TypeOfTag(le::U16(p));
  if (FWavType == TWavType::wtUnsupported) return false;
  Channels = le::U16(p + 2);
  const std::uint32_t rate = le::U32(p + 4);
  SampleRate = std::int32_t(rate);
  const std::uint16_t blockAlign = le::U16(p + 12);
  FFmtBitsPerSample = le::U16(p + 14);
  BitsPerSample = FFmtBitsPerSample;
  if (Channels == 0 || rate > 0x7FFFFFFFu) return false;

  if (le::U16(p) == WAVE_FORMAT_EXTENSIBLE) {
    if (fmt.size() < 40) return false;
    // The sub-format is the last 16 bytes of the payload (offset 24 in the 40-byte form).
    const TGuid subFormat = GuidFromBytes(p + fmt.size() - 16);
    if (GuidsEqual(subFormat, GuidFromBytes(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.data())))
      FWavType = TWavType::wtExtIEEEFloat;
    else if (GuidsEqual(subFormat, GuidFromBytes(KSDATAFORMAT_SUBTYPE_PCM.data())))
      FWavType = TWavType::wtExtPCM;
    else
      FWavType = TWavType::wtUnsupported;
  }
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM:
      // The rest of the pipeline converts only these widths; a frame must fit the buffer.
      return (BitsPerSample == 8 || BitsPerSample == 16 || BitsPerSample == 24 ||
              BitsPerSample == 32) &&
             FrameSize() <= BufferSize;
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat:
      return BitsPerSample != 0 && Channels * 8 <= BufferSize;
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

void TWaveIn::OpenFile() {
  std::lock_guard lock(FileLock);
  if (OpenCount > 0) return;
  HeaderValid = true;
  FSinglePrecision = false;
  FWavType = TWavType::wtUnsupported;
  Stream.reset();
  FBlockRun->Clear();
  Stream = std::make_unique<TAuFileStream>(FFileName, OpenMode);
  ScanHeader();
  switch (FWavType) {
    case TWavType::wtUnsupported:
      HeaderValid = false;
      break;
    case TWavType::wtPCM:
    case TWavType::wtExtPCM:
      break;
    case TWavType::wtDVIADPCM:
      if (FFmtBitsPerSample != 4) HeaderValid = false;
      BitsPerSample = 16;
      TotalBytes = std::uint32_t(FDVIFrameCount * 2u * std::uint32_t(Channels));
      break;
    case TWavType::wtMSADPCM:
      BitsPerSample = 16;
      TotalBytes = std::uint32_t(FMSFrameCount * 2u * std::uint32_t(Channels));
      break;
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat:
      FSinglePrecision = FFmtBitsPerSample == 32;
      if (!FSinglePrecision) TotalBytes = TotalBytes / 2;
      BitsPerSample = 32;
      break;
    case TWavType::wtACM:
      if (!OpenConverted()) {
        // Not counted: the next OpenFile scans the file again.
        HeaderValid = false;
        return;
      }
      break;
  }
  OpenCount = 1;
}

// MPEG Layer III data inside a WAV file need the frame decoder bridge, which this build does
// not have: the file is recognised and described, and treated as a failed conversion.
bool TWaveIn::OpenConverted() { return false; }

void TWaveIn::CloseFile() {
  std::lock_guard lock(FileLock);
  // A stream left by an open that was not counted is released too, so no handle lingers.
  Stream.reset();
  FBlockRun->Clear();
  OpenCount = 0;
}

void TWaveIn::Refill() {
  WindowStart = 1;
  WindowEnd = 0;
  if (!Stream) return;
  std::uint8_t* buffer = FBuffer.data();
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM: {
      const std::int32_t f = FrameSize();
      WindowEnd = std::int32_t(Stream->Read(buffer, BufferSize - BufferSize % f));
      break;
    }
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat: {
      const std::int32_t got =
          std::int32_t(Stream->Read(buffer, BufferSize - BufferSize % (Channels * 8)));
      if (FSinglePrecision) {
        Float32ToPcm32InPlace(buffer, got);
        WindowEnd = got;
      } else {
        Float64ToPcm32InPlace(buffer, got);
        WindowEnd = got / 2;
      }
      break;
    }
    case TWavType::wtDVIADPCM: {
      // A whole block's room lets the block read take it in one stream read.
      FBlock.resize(std::size_t(FDVIBlockAlign));
      FBlockRun->Prepare(*Stream, FDVIBlockAlign);
      if (!ReadDVIBlock(*FBlockRun, FDVIBlockAlign, std::uint16_t(Channels), FBlock, FDVIState)) return;
      std::int32_t count = std::int32_t(FDVIBlockAlign - 4 * Channels);
      if (Channels == 2) {
        DecodeDVIStereo(FBlock, FBuffer, count, FDVIState);
        WindowEnd = count * 4;
      } else {
        DecodeDVIMono(FBlock, FBuffer, count, FDVIState);
        WindowEnd = count * 2;
      }
      break;
    }
    case TWavType::wtMSADPCM: {
      FBlock.resize(std::size_t(FMSBlockAlign));
      FBlockRun->Prepare(*Stream, FMSBlockAlign);
      if (!ReadMSBlock(*FBlockRun, FMSBlockAlign, std::uint16_t(Channels), FBlock, FMSState)) return;
      std::int32_t count = FMSSamplesPerBlock - 2;
      if (Channels == 2)
        DecodeMSStereo(FBlock, FBuffer, count, FMSState);
      else
        DecodeMSMono(FBlock, FBuffer, count, FMSState);
      WindowEnd = count;
      break;
    }
    case TWavType::wtACM:
    case TWavType::wtUnsupported:
      break;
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
  if (!Stream || sample < 0) return false;
  std::int64_t offset = 0;
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM:
      offset = sample * FrameSize();
      break;
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat:
      offset = sample * Channels * (FSinglePrecision ? 4 : 8);
      break;
    case TWavType::wtDVIADPCM: {
      // Decoding restarts at a block boundary: report where reading really resumes, so the
      // delivered-byte count stays true and no frame is cut off at the end.
      const std::int64_t block = sample / FDVISamplesPerBlock;
      sample = block * FDVISamplesPerBlock;
      offset = block * FDVIBlockAlign;
      break;
    }
    case TWavType::wtMSADPCM: {
      const std::int64_t block = sample / FMSSamplesPerBlock;
      sample = block * FMSSamplesPerBlock;
      offset = block * FMSBlockAlign;
      break;
    }
    case TWavType::wtACM:
    case TWavType::wtUnsupported:
      return false;
  }
  FBlockRun->Clear();
  Stream->SetPosition(FDataOffset + offset);
  return true;
}

}  // namespace marvok
