#include "audio/wave/TWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "audio/core/LittleEndian.h"
#include "audio/core/PullProcs.h"

namespace marvok {

namespace {

constexpr std::uint16_t fmReadWrite = 2;
constexpr std::int64_t ScanLimit = 8192;
constexpr std::uint32_t KeptFmtBytes = 4096;

void PutId(std::uint8_t* p, const char* id) { std::memcpy(p, id, 4); }

std::uint32_t ChannelMask(std::int32_t channels) {
  switch (channels) {
    case 1: return 0x1;
    case 2: return 0x3;
    case 6: return 0x3F;
    case 8: return 0xFF;
    default: return 0;
  }
}

std::uint16_t BlockAlignOf(std::int32_t bits, std::int32_t channels) {
  return std::uint16_t((bits * channels) >> 3);
}

// Frames coded in one IMA block, in the 16-bit arithmetic of the header field.
std::uint16_t DviSamplesPerBlock(std::uint32_t blockSize, std::uint32_t channels) {
  return std::uint16_t((2u / channels) * (blockSize - 4u * channels) + 1u);
}

// Walks a RIFF header the way the reader does: a window of the last four bytes consumed,
// chunks of other identifiers skipped (by seeking) with their pad byte.
class THeaderWalk {
public:
  explicit THeaderWalk(TStream& stream) : FStream(stream), FSize(stream.Size()) {}

  std::int64_t Consumed() const { return FConsumed; }
  const std::uint8_t* Window() const { return FWindow; }
  bool Is(const char* id) const { return SameChunkId(FWindow, id); }

  // Consumes n bytes; the window holds the last four. False at the end of the stream.
  bool Take(std::uint32_t n) {
    std::uint8_t bytes[4];
    for (std::uint32_t i = 0; i < n; ++i) {
      if (FStream.Read(bytes, 1) != 1) return false;
      std::memmove(FWindow, FWindow + 1, 3);
      FWindow[3] = bytes[0];
      ++FConsumed;
    }
    return true;
  }
  bool TakeU32(std::uint32_t& value) {
    if (!Take(4)) return false;
    value = le::U32(FWindow);
    return true;
  }
  // Reads a payload, keeping at most `keep` bytes and seeking over the rest.
  bool TakePayload(std::uint32_t size, std::vector<std::uint8_t>& kept, std::uint32_t keep) {
    kept.assign(std::min(size, keep), 0);
    if (!kept.empty() && FStream.Read(kept.data(), std::int64_t(kept.size())) != std::int64_t(kept.size()))
      return false;
    FConsumed += std::int64_t(kept.size());
    return Skip(size - std::uint32_t(kept.size()));
  }
  bool Skip(std::int64_t n) {
    FConsumed += n;
    return FStream.Seek(n, TSeekOrigin::soCurrent) <= FSize;
  }
  // The pad byte of an odd payload, then the next chunk identifier.
  bool NextChunk(std::uint32_t size) { return Skip(size & 1) && Take(4); }
  bool SkipChunk() {
    std::uint32_t size = 0;
    return TakeU32(size) && Skip(size) && NextChunk(size);
  }
  // Checked after every step of the walk.
  bool Exhausted() { return FStream.Position() >= FSize || FConsumed >= ScanLimit; }

private:
  TStream& FStream;
  std::int64_t FSize;
  std::int64_t FConsumed = 0;
  std::uint8_t FWindow[4] = {0, 0, 0, 0};
};

}  // namespace

TWaveOut::TWaveOut(TComponent* owner) : TAuFileOut(owner) {}

// Stop the worker while every part of this output still exists.
TWaveOut::~TWaveOut() { BeforeDestruction(); }

void TWaveOut::SetWavType(TWavType value) {
  if (Busy) return;
  if (value != TWavType::wtPCM && value != TWavType::wtDVIADPCM) return;
  FWavType = value;
}

void TWaveOut::SetBlockSize(std::uint16_t value) {
  if (Busy || value == 0 || value % 4 != 0) return;
  FBlockSize = value;
}

// ---- headers -------------------------------------------------------------------------

TWaveOut::TPcmHeader TWaveOut::FillPCMHeader() const {
  TPcmHeader h{};
  const auto t = std::uint32_t(FAnnouncedBytes);
  const std::uint16_t align = BlockAlignOf(FBits, FChannels);
  PutId(&h[0], "RIFF");
  le::PutU32(&h[4], t + 36);
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  le::PutU32(&h[16], 16);
  le::PutU16(&h[20], WAVE_FORMAT_PCM);
  le::PutU16(&h[22], std::uint16_t(FChannels));
  le::PutU32(&h[24], std::uint32_t(FRate));
  le::PutU32(&h[28], std::uint32_t(FRate) * align);
  le::PutU16(&h[32], align);
  le::PutU16(&h[34], std::uint16_t(FBits));
  PutId(&h[36], "data");
  le::PutU32(&h[40], t);
  return h;
}

TWaveOut::TExtensibleHeader TWaveOut::FillExtensibleHeader() const {
  TExtensibleHeader h{};
  const auto t = std::uint32_t(FAnnouncedBytes);
  const std::uint16_t align = BlockAlignOf(FBits, FChannels);
  PutId(&h[0], "RIFF");
  le::PutU32(&h[4], t + 60);
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  le::PutU32(&h[16], 40);
  le::PutU16(&h[20], WAVE_FORMAT_EXTENSIBLE);
  le::PutU16(&h[22], std::uint16_t(FChannels));
  le::PutU32(&h[24], std::uint32_t(FRate));
  le::PutU32(&h[28], std::uint32_t(FRate) * align);
  le::PutU16(&h[32], align);
  le::PutU16(&h[34], std::uint16_t(FBits));
  le::PutU16(&h[36], 22);
  le::PutU16(&h[38], std::uint16_t(FBits));
  le::PutU32(&h[40], ChannelMask(FChannels));
  std::memcpy(&h[44], KSDATAFORMAT_SUBTYPE_PCM.data(), KSDATAFORMAT_SUBTYPE_PCM.size());
  PutId(&h[60], "data");
  le::PutU32(&h[64], t);
  return h;
}

TWaveOut::TDviHeader TWaveOut::FillDVIHeader() const {
  TDviHeader h{};
  const std::uint16_t b = FBlockSize;
  const auto c = std::uint16_t(FChannels);
  const std::uint16_t spb = DviSamplesPerBlock(b, c);
  const std::int64_t frames = (FAnnouncedBytes / (FBits / 8)) / c;
  const double blocks = double(std::int32_t(frames)) / double(spb);
  const auto dataLength = std::uint32_t(std::int64_t(std::nearbyint(blocks)) * b);  // ties to even
  PutId(&h[0], "RIFF");
  le::PutU32(&h[4], dataLength + 52);
  PutId(&h[8], "WAVE");
  PutId(&h[12], "fmt ");
  le::PutU32(&h[16], 20);
  le::PutU16(&h[20], WAVE_FORMAT_DVI_ADPCM);
  le::PutU16(&h[22], c);
  le::PutU32(&h[24], std::uint32_t(FRate));
  le::PutU32(&h[28], (std::uint32_t(FRate) / spb) * b);
  le::PutU16(&h[32], b);
  le::PutU16(&h[34], 4);
  le::PutU16(&h[36], 2);
  le::PutU16(&h[38], spb);
  PutId(&h[40], "fact");
  le::PutU32(&h[44], 4);
  le::PutU32(&h[48], std::uint32_t(frames));
  PutId(&h[52], "data");
  le::PutU32(&h[56], dataLength);
  return h;
}

// ---- append mode ---------------------------------------------------------------------

void TWaveOut::ScanExistingFile() {
  ExistingType = TWavType::wtUnsupported;
  THeaderWalk walk(*OutStream);
  enum class TExpect { RIFF, WAVE, fmt, fact, data } expect = TExpect::RIFF;
  TWavType found = TWavType::wtUnsupported;
  std::vector<std::uint8_t> fmt;
  if (!walk.Take(4)) return;
  for (;;) {
    bool ok = true;
    switch (expect) {
      case TExpect::RIFF:
        if (walk.Is("RIFF")) {
          ok = walk.Take(4);
          expect = TExpect::WAVE;
        } else {
          ok = walk.Take(1);
        }
        break;
      case TExpect::WAVE:
        if (walk.Is("WAVE")) {
          ok = walk.Take(4);
          expect = TExpect::fmt;
        } else {
          ok = walk.Take(1);
        }
        break;
      case TExpect::fmt: {
        if (!walk.Is("fmt ")) {
          ok = walk.SkipChunk();
          break;
        }
        std::uint32_t size = 0;
        if (!walk.TakeU32(size) || !walk.TakePayload(size, fmt, KeptFmtBytes) || fmt.size() < 16)
          return;
        const std::uint16_t tag = le::U16(&fmt[0]);
        if (tag == WAVE_FORMAT_PCM) found = TWavType::wtPCM;
        else if (tag == WAVE_FORMAT_DVI_ADPCM) found = TWavType::wtDVIADPCM;
        else return;
        ExistingChannels = le::U16(&fmt[2]);
        ExistingRate = le::U32(&fmt[4]);
        ExistingBits = le::U16(&fmt[14]);
        // Appended blocks must have the size of the file's own blocks.
        if (found == TWavType::wtDVIADPCM) FBlockSize = le::U16(&fmt[12]);
        expect = found == TWavType::wtDVIADPCM ? TExpect::fact : TExpect::data;
        ok = walk.NextChunk(size);
        break;
      }
      case TExpect::fact: {
        if (!walk.Is("fact")) {
          ok = walk.SkipChunk();
          break;
        }
        std::uint32_t size = 0;
        // The frame count is patched in place: it must be there.
        if (!walk.TakeU32(size) || size < 4) return;
        FactOffset = std::uint32_t(walk.Consumed());
        ok = walk.Skip(size) && walk.NextChunk(size);
        expect = TExpect::data;
        break;
      }
      case TExpect::data: {
        if (!walk.Is("data")) {
          ok = walk.SkipChunk();
          break;
        }
        DataSizeOffset = std::uint32_t(walk.Consumed());
        if (!walk.Take(4)) return;
        DataStart = std::uint32_t(walk.Consumed());
        ExistingType = found;   // the data chunk ends the walk, even with no data yet
        return;
      }
    }
    if (!ok || walk.Exhausted()) return;
  }
}

// Where appended data go: right after the existing data. A data size of 0 or one beyond the
// end of the file (a writer that never finished) means the data run to the end of the file.
// Anything but a pad byte after the data (a LIST or id3 chunk) would become part of the sound,
// so such a file is refused. Appended data start on a whole `unit` (a PCM frame, an IMA
// block), or every sample after the seam would be read shifted: a cut PCM frame is dropped (no
// reader delivers it), a cut IMA block is completed with zeros (as readers decode it anyway).
void TWaveOut::SeekToExistingEnd(std::uint32_t unit, bool completeCutUnit) {
  const std::int64_t size = OutStream->Size();
  std::uint8_t field[4];
  OutStream->SetPosition(DataSizeOffset);
  OutStream->ReadBuffer(field, 4);
  const std::uint32_t declared = le::U32(field);
  std::int64_t end = std::int64_t(DataStart) + declared;
  if (declared == 0 || end > size) end = size;
  const bool padOnly = (declared & 1) && end + 1 == size;
  if (end != size && !padOnly) Abort("Cannot append data to this .wav file.");
  const std::int64_t cut = (end - DataStart) % std::max<std::uint32_t>(unit, 1);
  if (cut != 0 && !completeCutUnit) end -= cut;
  OutStream->SetPosition(end);
  OutStream->SetSize(end);
  FWritePosition = end;
  if (cut != 0 && completeCutUnit) {
    const std::vector<std::uint8_t> zeros(std::size_t(unit - cut), 0);
    Write(zeros.data(), std::int64_t(zeros.size()));
  }
  FExistingDataBytes = std::uint32_t(FWritePosition - DataStart);
  FAppendedRun = true;
}

bool TWaveOut::AppendingTo() const {
  return FFileMode == TFileOutputMode::foAppend && OutStream->Size() != 0;
}

// ---- the run -------------------------------------------------------------------------

void TWaveOut::OpenDestination() {
  if (FFileName.empty()) throw EAuException("File name is not assigned.");
  std::error_code ec;
  const bool exists = std::filesystem::exists(FFileName, ec);
  if (exists && FFileMode != TFileOutputMode::foRewrite)
    OutStream = std::make_unique<TAuFileStream>(FFileName, std::uint16_t(FShareMode | fmReadWrite));
  else
    OutStream = std::make_unique<TAuFileStream>(FFileName, TAuFileStream::fmCreate);
}

[[noreturn]] void TWaveOut::Abort(const char* message) { throw EAuException(message); }

void TWaveOut::PrepareOutput() {
  FInputExhausted = false;
  FPrepareDone = false;
  FAppendedRun = false;
  FStepFailed = false;
  FFramesDelivered = 0;
  FExistingDataBytes = 0;
  FExistingFrames = 0;
  FPending.clear();
  FPending.reserve(WriteBytes);
  FWritePosition = 0;
  OpenDestination();
  bool begun = false;
  try {
    Input()->BeginRead();
    begun = true;
    FAnnouncedBytes = Input()->TotalBytes;
    FChannels = Input()->GetChannels();
    FRate = Input()->GetSampleRate();
    FBits = Input()->GetBitsPerSample();
    // An IMA ADPCM request is never turned into PCM behind the caller's back.
    if ((FChannels > 2 || FBits > 16) && !CreateNonMsHeaders && FWavType != TWavType::wtDVIADPCM)
      FWavType = TWavType::wtExtPCM;
    if (AppendingTo()) {
      ScanExistingFile();
      if (ExistingType != TWavType::wtPCM && ExistingType != TWavType::wtDVIADPCM)
        Abort("Cannot append data to this .wav file.");
      FWavType = ExistingType;
    }
    PrepareByType();
  } catch (...) {
    // Every failure leaves the input's read ended and the file closed.
    if (begun) {
      try {
        Input()->EndRead();
      } catch (...) {
      }
    }
    OutStream.reset();
    throw;
  }
  FPrepareDone = true;
}

void TWaveOut::PrepareByType() {
  switch (FWavType.load()) {
    case TWavType::wtDVIADPCM:
      PrepareDvi();
      return;
    case TWavType::wtExtPCM: {
      const auto h = FillExtensibleHeader();
      Write(h.data(), std::int64_t(h.size()));
      return;
    }
    default:
      if (AppendingTo()) {
        if (std::uint32_t(FRate) != ExistingRate || FBits != ExistingBits ||
            FChannels != ExistingChannels)
          Abort("Cannot append data in different audio format.");
        SeekToExistingEnd(BlockAlignOf(FBits, FChannels), false);
        return;
      }
      const auto h = FillPCMHeader();
      Write(h.data(), std::int64_t(h.size()));
      return;
  }
}

void TWaveOut::PrepareDvi() {
  if (FBits != 16) Abort("Cannot encode 8 bit sound into ADPCM.");
  if (FChannels > 2) Abort("Cannot encode more than 2 channels into ADPCM.");
  const bool appending = AppendingTo();
  if (appending && (std::uint32_t(FRate) != ExistingRate || FChannels != ExistingChannels))
    Abort("Cannot append data in different audio format.");
  // The block must hold its header and whole code groups; the frame count must fit its field.
  const std::uint32_t b = FBlockSize, c = std::uint32_t(FChannels);
  const std::string size = "ADPCM block size " + std::to_string(b);
  if (b <= 4 * c)
    throw EAuException(size + " leaves no room for samples of " + std::to_string(c) + " channel(s).");
  if (c == 2 && b % 8 != 0) throw EAuException(size + " is not a multiple of 8, as stereo blocks need.");
  if ((2 / c) * (b - 4 * c) + 1 > 0xFFFF)
    throw EAuException(size + " holds more frames than its header can count.");
  if (appending) {
    SeekToExistingEnd(b, true);
    FExistingFrames = (FExistingDataBytes / b) * DviSamplesPerBlock(b, c);
  } else {
    const auto h = FillDVIHeader();
    Write(h.data(), std::int64_t(h.size()));
    EncoderState[0].StepIndex = 0;
    EncoderState[1].StepIndex = 0;
  }
  FPcm.assign(4 * (b - 4 * c) + 2 * c, 0);
  FBlock.assign(b, 0);
}

bool TWaveOut::OutputStep(bool abort) {
  if (abort || FInputExhausted) return false;
  try {
    return FWavType == TWavType::wtDVIADPCM ? DviStep() : PcmStep();
  } catch (...) {
    // A failed read or write ends the run with its message; the header is then patched to
    // what reached the file.
    FStepFailed = true;
    throw;
  }
}

bool TWaveOut::PcmStep() {
  // Whole frames only, so that no stage is asked for less than one frame.
  const std::int32_t frame = std::max<std::int32_t>(1, BlockAlignOf(FBits, FChannels));
  std::uint8_t* data = nullptr;
  std::int32_t bytes = PcmStepBytes - PcmStepBytes % frame;
  Input()->ReadData(data, bytes);
  if (bytes <= 0) return false;
  Emit(data, std::size_t(bytes));
  return true;
}

bool TWaveOut::DviStep() {
  ReadDviFrames();
  EncodeDviBlock();
  Emit(FBlock.data(), FBlock.size());
  return true;
}

// Fills one block's frames; what the input no longer delivers stays silent.
void TWaveOut::ReadDviFrames() {
  std::fill(FPcm.begin(), FPcm.end(), 0);
  const auto wanted = std::int32_t(FPcm.size());
  std::int32_t got = 0;
  while (got < wanted) {
    const std::int32_t n = ReadFromInput(*Input(), FPcm.data() + got, wanted - got);
    if (n <= 0) {
      FInputExhausted = true;
      break;
    }
    got += n;
  }
  FFramesDelivered += std::uint64_t(got) / (2u * std::uint32_t(FChannels));
}

void TWaveOut::EncodeDviBlock() {
  const std::span<const std::uint8_t> pcm(FPcm);
  EncoderState[0].Predictor = le::I16(&FPcm[0]);
  if (FChannels == 2) {
    EncoderState[1].Predictor = le::I16(&FPcm[2]);
    EncodeDVIStereo(pcm.subspan(4), FBlock, EncoderState);
  } else {
    EncodeDVIMono(pcm.subspan(2), FBlock, EncoderState);
  }
}

// ---- the end of the run --------------------------------------------------------------

void TWaveOut::FinishOutput() {
  if (!FPrepareDone) {
    if (Input()) Input()->EndRead();
    return;
  }
  FPrepareDone = false;
  std::exception_ptr failure;
  try {
    Flush();
    if (FWavType == TWavType::wtDVIADPCM || HeaderNeedsPatch())
      PatchHeader();
    else
      PadToAnnouncedLength();
  } catch (...) {
    failure = std::current_exception();
  }
  OutStream.reset();
  FPcm.clear();
  FBlock.clear();
  FPending = {};
  if (Input()) Input()->EndRead();
  if (failure) {
    // The worker swallows what FinishOutput raises; an incomplete file must not look done.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      if (ThreadErrorText().empty()) SetThreadErrorText(e.what());
    }
  }
}

bool TWaveOut::HeaderNeedsPatch() const {
  const std::uint32_t header =
      FWavType == TWavType::wtExtPCM ? ExtensibleHeaderBytes : PcmHeaderBytes;
  const std::int64_t announcedEnd = std::int64_t(std::uint32_t(FAnnouncedBytes)) + header;
  // A header that announces less than arrived would hide data from every reader.
  return FAnnouncedBytes < 0 || FFileMode == TFileOutputMode::foAppend || StopRequested ||
         FStepFailed || FWritePosition > announcedEnd;
}

void TWaveOut::PatchHeader() {
  const auto length = std::uint32_t(OutStream->Size());
  switch (FWavType.load()) {
    case TWavType::wtDVIADPCM:
      PatchDviHeader(length);
      break;
    case TWavType::wtExtPCM:
      WriteAt(64, length - ExtensibleHeaderBytes);
      break;
    default:
      if (FAppendedRun)
        WriteAt(DataSizeOffset, length - DataStart);
      else
        WriteAt(40, length - PcmHeaderBytes);
      break;
  }
  WriteAt(4, length - 8);
}

// The header describes what was written: the bytes of the blocks and the frames delivered.
void TWaveOut::PatchDviHeader(std::uint32_t length) {
  if (FAppendedRun) {
    WriteAt(DataSizeOffset, length - DataStart);
    WriteAt(FactOffset, std::uint32_t(FExistingFrames + FFramesDelivered));
  } else {
    WriteAt(56, length - DviHeaderBytes);
    WriteAt(48, std::uint32_t(FFramesDelivered));
  }
}

// A known length was announced: silence fills what the input did not deliver.
void TWaveOut::PadToAnnouncedLength() {
  const std::uint32_t header =
      FWavType == TWavType::wtExtPCM ? ExtensibleHeaderBytes : PcmHeaderBytes;
  const std::int64_t missing =
      std::int64_t(std::uint32_t(FAnnouncedBytes)) + header - FWritePosition;
  if (missing <= 0) return;
  std::vector<std::uint8_t> silence(std::size_t(std::min<std::int64_t>(missing, PcmStepBytes)),
                                    FBits == 8 ? 0x80 : 0x00);
  for (std::int64_t left = missing; left > 0;) {
    const std::int64_t n = std::min<std::int64_t>(left, std::int64_t(silence.size()));
    Write(silence.data(), n);
    left -= n;
  }
}

void TWaveOut::Emit(const std::uint8_t* data, std::size_t count) {
  if (FPending.size() + count > WriteBytes) Flush();
  if (count >= WriteBytes) {
    Write(data, std::int64_t(count));
    return;
  }
  FPending.insert(FPending.end(), data, data + count);
}

void TWaveOut::Flush() {
  if (FPending.empty()) return;
  try {
    Write(FPending.data(), std::int64_t(FPending.size()));
  } catch (...) {
    FPending.clear();   // what failed to reach the file is not offered again
    throw;
  }
  FPending.clear();
}

void TWaveOut::Write(const void* data, std::int64_t count) {
  OutStream->WriteBuffer(data, count);
  FWritePosition += count;
}

void TWaveOut::WriteAt(std::uint32_t offset, std::uint32_t value) {
  std::uint8_t bytes[4];
  le::PutU32(bytes, value);
  OutStream->SetPosition(offset);
  OutStream->WriteBuffer(bytes, 4);
}

}  // namespace marvok
