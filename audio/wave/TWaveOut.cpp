#include "audio/wave/TWaveOut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "ground/LittleEndian.h"
#include "audio/core/PullProcs.h"
#include "audio/wave/TWavHeaderWalk.h"

namespace marvok {

namespace {

constexpr const char* WavSizeLimitText =
    "The output reached the size limit: the WAV format holds at most 4 GiB of data.";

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

// The fields the PCM and the extensible fmt chunk share, at payload offsets 0 to 15.
void PutPcmFormat(std::uint8_t* fmt, std::uint16_t tag, std::int32_t channels, std::int32_t rate,
                  std::int32_t bits) {
  const std::uint16_t align = BlockAlignOf(bits, channels);
  le::PutU16(fmt, tag);
  le::PutU16(fmt + 2, std::uint16_t(channels));
  le::PutU32(fmt + 4, std::uint32_t(rate));
  le::PutU32(fmt + 8, std::uint32_t(rate) * align);
  le::PutU16(fmt + 12, align);
  le::PutU16(fmt + 14, std::uint16_t(bits));
}

// IMA ADPCM codes 16-bit samples of one or two channels.
std::string ImaSampleRefusal(std::int32_t channels, std::int32_t bits) {
  if (bits != 16) return "Cannot encode 8 bit sound into ADPCM.";
  if (channels > 2) return "Cannot encode more than 2 channels into ADPCM.";
  return {};
}

// The block must hold its header and whole code groups; the frame count must fit its field.
std::string ImaBlockRefusal(std::uint32_t b, std::uint32_t c) {
  const std::string size = "ADPCM block size " + std::to_string(b);
  if (b <= 4 * c) return size + " leaves no room for samples of " + std::to_string(c) + " channel(s).";
  if (c == 2 && b % 8 != 0) return size + " is not a multiple of 8, as stereo blocks need.";
  if ((2 / c) * (b - 4 * c) + 1 > 0xFFFF) return size + " holds more frames than its header can count.";
  return {};
}

// The most data bytes a WAV file can hold after a header of `headerBytes`, in whole `unit`s:
// both the data size and the RIFF size (file length - 8, pad byte included) are 32-bit.
std::int64_t MaxDataBytes(std::int64_t headerBytes, std::int64_t unit) {
  const std::int64_t most = 0xFFFFFFFFll + 8 - headerBytes - 1;   // room for a pad byte
  return most - most % std::max<std::int64_t>(unit, 1);
}

}  // namespace

// ---- the data kinds ------------------------------------------------------------------

// What differs between the data kinds the writer writes; the run's fields stay in TWaveOut.
class TWaveOut::TEncoder {
public:
  explicit TEncoder(TWaveOut& out) : Out(out) {}
  virtual ~TEncoder() = default;
  // Writes the header, or in append mode checks the format and seeks to the existing end.
  virtual void Prepare() = 0;
  // One step of the run: false when the input is spent.
  virtual bool Step() = 0;
  // Completes the header: patches it to what was written, or pads to what it announced.
  virtual void Finish() = 0;

protected:
  TWaveOut& Out;
};

class TWaveOut::TPcmEncoder : public TEncoder {
public:
  TPcmEncoder(TWaveOut& out, const TWavHeaderLayout& layout) : TEncoder(out), FLayout(layout) {}

  void Prepare() override {
    const std::int32_t frame = Frame();
    if (&FLayout == &ExtensibleHeaderLayout) {
      const auto h = Out.FillExtensibleHeader();
      Out.Write(h.data(), std::int64_t(h.size()));
    } else if (Out.AppendingTo()) {
      if (std::uint32_t(Out.FRate) != Out.ExistingRate || Out.FBits != Out.ExistingBits ||
          Out.FChannels != Out.ExistingChannels)
        Out.Abort("Cannot append data in different audio format.");
      Out.SeekToExistingEnd(std::uint32_t(frame), false);
    } else {
      const auto h = Out.FillPCMHeader();
      Out.Write(h.data(), std::int64_t(h.size()));
    }
    const std::int64_t start = Out.FAppendedRun ? Out.DataStart : FLayout.Bytes;
    Out.FDataEnd = start + MaxDataBytes(start, frame);
  }

  bool Step() override {
    // Whole frames only, so that no stage is asked for less than one frame.
    const std::int32_t frame = Frame();
    std::uint8_t* data = nullptr;
    std::int32_t bytes = PcmStepBytes - PcmStepBytes % frame;
    Out.Input()->ReadData(data, bytes);
    if (bytes <= 0) return false;
    if (FPartial.empty() && bytes % frame == 0) {
      EmitWithinLimit(data, bytes);
      return true;
    }
    // Part of a frame (a length rounded in bytes can end in one) waits for the rest of it;
    // what is left of one when the data end is not written, so the file holds whole frames.
    FPartial.insert(FPartial.end(), data, data + bytes);
    const std::size_t whole = FPartial.size() - FPartial.size() % std::size_t(frame);
    if (whole > 0) {
      EmitWithinLimit(FPartial.data(), std::int64_t(whole));
      FPartial.erase(FPartial.begin(), FPartial.begin() + std::ptrdiff_t(whole));
    }
    return true;
  }

  void Finish() override {
    if (!Out.FSeekable) {
      EndStream();
      return;
    }
    if (NeedsPatch()) {
      Out.PatchDataSize(FLayout);
      return;
    }
    PadToAnnouncedLength();
    Out.WritePadByte(Out.FWritePosition - FLayout.Bytes);
  }

private:
  std::int32_t Frame() const { return std::max<std::int32_t>(1, BlockAlignOf(Out.FBits, Out.FChannels)); }

  std::int64_t AnnouncedEnd() const { return std::int64_t(Out.AnnouncedDataBytes()) + FLayout.Bytes; }

  bool NeedsPatch() const {
    // A header that announces less than arrived would hide data from every reader; one that
    // announces more is completed with silence only for a length exact by construction.
    return Out.FAnnouncedBytes < 0 || Out.FFileMode == TFileOutputMode::foAppend ||
           Out.StopRequested || Out.FStepFailed || Out.FWritePosition > AnnouncedEnd() ||
           (Out.FWritePosition < AnnouncedEnd() && !Out.Input()->LengthIsExact());
  }

  // A pipe keeps the header as it was sent. An unknown length ends where the data end (a pad
  // byte would be read as sound); an exact one is completed as in a file, unless the run was
  // cut short, whose reason is already told.
  void EndStream() {
    if (Out.FLengthUnknown || Out.StopRequested || Out.FStepFailed) return;
    if (Out.Input()->LengthIsExact()) PadToAnnouncedLength();
    if (Out.FWritePosition == AnnouncedEnd()) Out.WritePadByte(Out.FWritePosition - FLayout.Bytes);
  }

  void EmitWithinLimit(const std::uint8_t* data, std::int64_t bytes) {
    const std::int64_t room = Out.Room();
    if (bytes > room) {
      // What fits is kept, and the header patched to it; the rest would not be readable.
      Out.Emit(data, std::size_t(room));
      Out.Abort(WavSizeLimitText);
    }
    Out.Emit(data, std::size_t(bytes));
  }

  // A length exact by construction was announced: silence fills what the input did not
  // deliver (a resampler's rounding).
  void PadToAnnouncedLength() {
    const std::int64_t missing = AnnouncedEnd() - Out.FWritePosition;
    if (missing <= 0) return;
    std::vector<std::uint8_t> silence(std::size_t(std::min<std::int64_t>(missing, PcmStepBytes)),
                                      Out.FBits == 8 ? 0x80 : 0x00);
    for (std::int64_t left = missing; left > 0;) {
      const std::int64_t n = std::min<std::int64_t>(left, std::int64_t(silence.size()));
      Out.Write(silence.data(), n);
      left -= n;
    }
  }

  const TWavHeaderLayout& FLayout;
  std::vector<std::uint8_t> FPartial;   // the start of a frame the input has not finished
};

class TWaveOut::TImaEncoder : public TEncoder {
public:
  using TEncoder::TEncoder;

  void Prepare() override {
    if (!Out.FSeekable) Out.Abort("An IMA ADPCM header is completed at the end of the run, which a pipe cannot take.");
    if (const std::string refusal = ImaSampleRefusal(Out.FChannels, Out.FBits); !refusal.empty())
      Out.Abort(refusal);
    const bool appending = Out.AppendingTo();
    if (appending &&
        (std::uint32_t(Out.FRate) != Out.ExistingRate || Out.FChannels != Out.ExistingChannels))
      Out.Abort("Cannot append data in different audio format.");
    const std::uint32_t b = Out.FBlockSize, c = std::uint32_t(Out.FChannels);
    if (const std::string refusal = ImaBlockRefusal(b, c); !refusal.empty()) Out.Abort(refusal);
    if (appending) {
      Out.SeekToExistingEnd(b, true);
      Out.FExistingFrames = (Out.FExistingDataBytes / b) * DviSamplesPerBlock(b, c);
    } else {
      const auto h = Out.FillDVIHeader();
      Out.Write(h.data(), std::int64_t(h.size()));
      Out.EncoderState[0].StepIndex = 0;
      Out.EncoderState[1].StepIndex = 0;
    }
    FPcm.assign(4 * (b - 4 * c) + 2 * c, 0);
    FBlock.assign(b, 0);
    const std::int64_t start = Out.FAppendedRun ? Out.DataStart : ImaHeaderLayout.Bytes;
    Out.FDataEnd = start + MaxDataBytes(start, b);
  }

  bool Step() override {
    if (Out.Room() < std::int64_t(FBlock.size())) Out.Abort(WavSizeLimitText);
    ReadFrames();
    EncodeBlock();
    Out.Emit(FBlock.data(), FBlock.size());
    return true;
  }

  // The header describes what was written: the bytes of the blocks and the frames delivered.
  void Finish() override {
    Out.PatchDataSize(ImaHeaderLayout);
    if (Out.FAppendedRun)
      Out.WriteAt(Out.FactOffset, std::uint32_t(Out.FExistingFrames + Out.FFramesDelivered));
    else
      Out.WriteAt(ImaHeaderLayout.FrameCountAt, std::uint32_t(Out.FFramesDelivered));
  }

private:
  // Fills one block's frames; what the input no longer delivers stays silent.
  void ReadFrames() {
    std::fill(FPcm.begin(), FPcm.end(), 0);
    const auto wanted = std::int32_t(FPcm.size());
    std::int32_t got = 0;
    while (got < wanted) {
      const std::int32_t n = ReadFromInput(*Out.Input(), FPcm.data() + got, wanted - got);
      if (n <= 0) {
        Out.FInputExhausted = true;
        break;
      }
      got += n;
    }
    Out.FFramesDelivered += std::uint64_t(got) / (2u * std::uint32_t(Out.FChannels));
  }

  void EncodeBlock() {
    const std::span<const std::uint8_t> pcm(FPcm);
    TDVIState& state = Out.EncoderState;
    state[0].Predictor = le::I16(&FPcm[0]);
    if (Out.FChannels == 2) {
      state[1].Predictor = le::I16(&FPcm[2]);
      EncodeDVIStereo(pcm.subspan(4), FBlock, state);
    } else {
      EncodeDVIMono(pcm.subspan(2), FBlock, state);
    }
  }

  std::vector<std::uint8_t> FPcm;    // one block's frames of 16-bit samples
  std::vector<std::uint8_t> FBlock;  // one encoded block
};

TWaveOut::TWaveOut(TComponent* owner) : TAuFileOut(owner) {}

// Stop the worker while every part of this output still exists.
TWaveOut::~TWaveOut() { BeforeDestruction(); }

void TWaveOut::SetWavType(TWavType value) {
  if (Busy()) return;
  if (value != TWavType::wtPCM && value != TWavType::wtDVIADPCM) return;
  FWavType = value;
}

void TWaveOut::SetBlockSize(std::uint16_t value) {
  if (Busy() || value == 0 || value % 4 != 0) return;
  FBlockSize = value;
}

// ---- headers -------------------------------------------------------------------------

std::string TWaveOut::FormatRefusal(TWavType type, std::int32_t channels, std::int32_t bits,
                                    std::uint16_t blockSize) {
  if (type != TWavType::wtDVIADPCM) return {};
  if (std::string refusal = ImaSampleRefusal(channels, bits); !refusal.empty()) return refusal;
  return ImaBlockRefusal(blockSize, std::uint32_t(channels));
}

// The data size a PCM header announces: the input's length in whole frames, within what a WAV
// file holds; 0xFFFFFFFF (and a RIFF size to match) while the length is unknown.
std::uint32_t TWaveOut::AnnouncedDataBytes() const {
  if (FLengthUnknown) return 0xFFFFFFFFu;
  const std::int64_t frame = std::max<std::int32_t>(1, BlockAlignOf(FBits, FChannels));
  const std::int64_t header =
      FWavType == TWavType::wtExtPCM ? ExtensibleHeaderLayout.Bytes : PcmHeaderLayout.Bytes;
  const std::int64_t bytes = std::min<std::int64_t>(FAnnouncedBytes, MaxDataBytes(header, frame));
  return std::uint32_t(bytes - bytes % frame);
}

std::uint32_t TWaveOut::RiffSizeFor(const TWavHeaderLayout& layout, std::uint32_t dataBytes) {
  return dataBytes == 0xFFFFFFFFu ? dataBytes : layout.RiffSizeFor(dataBytes);
}

TWaveOut::TPcmHeader TWaveOut::FillPCMHeader() const {
  TPcmHeader h{};
  const std::uint32_t t = AnnouncedDataBytes();
  PutHeaderFrame(h.data(), PcmHeaderLayout, RiffSizeFor(PcmHeaderLayout, t), t, 0);
  PutPcmFormat(&h[TWavHeaderLayout::FmtAt], WAVE_FORMAT_PCM, FChannels, FRate, FBits);
  return h;
}

TWaveOut::TExtensibleHeader TWaveOut::FillExtensibleHeader() const {
  TExtensibleHeader h{};
  const std::uint32_t t = AnnouncedDataBytes();
  PutHeaderFrame(h.data(), ExtensibleHeaderLayout, RiffSizeFor(ExtensibleHeaderLayout, t), t, 0);
  std::uint8_t* fmt = &h[TWavHeaderLayout::FmtAt];
  PutPcmFormat(fmt, WAVE_FORMAT_EXTENSIBLE, FChannels, FRate, FBits);
  le::PutU16(fmt + 16, 22);
  le::PutU16(fmt + 18, std::uint16_t(FBits));
  le::PutU32(fmt + 20, ChannelMask(FChannels));
  std::memcpy(fmt + 24, KSDATAFORMAT_SUBTYPE_PCM.data(), KSDATAFORMAT_SUBTYPE_PCM.size());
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
  PutHeaderFrame(h.data(), ImaHeaderLayout, ImaHeaderLayout.RiffSizeFor(dataLength), dataLength, std::uint32_t(frames));
  std::uint8_t* fmt = &h[TWavHeaderLayout::FmtAt];
  le::PutU16(fmt, WAVE_FORMAT_DVI_ADPCM);
  le::PutU16(fmt + 2, c);
  le::PutU32(fmt + 4, std::uint32_t(FRate));
  le::PutU32(fmt + 8, (std::uint32_t(FRate) / spb) * b);
  le::PutU16(fmt + 12, b);
  le::PutU16(fmt + 14, 4);
  le::PutU16(fmt + 16, 2);
  le::PutU16(fmt + 18, spb);
  return h;
}

// ---- append mode ---------------------------------------------------------------------

// The reader's header walk; only PCM and IMA ADPCM files are taken, and the fields patched
// later (the fact frame count, the data size) must be whole.
void TWaveOut::ScanExistingFile() {
  ExistingType = TWavType::wtUnsupported;
  FactOffset = 0;
  TWavHeaderWalk walk(*OutStream);
  std::vector<std::uint8_t> fmt;
  if (!walk.FindFormat(fmt) || fmt.size() < 16) return;
  const std::uint16_t tag = le::U16(&fmt[0]);
  TWavType found = TWavType::wtUnsupported;
  if (tag == WAVE_FORMAT_PCM) found = TWavType::wtPCM;
  else if (tag == WAVE_FORMAT_DVI_ADPCM) found = TWavType::wtDVIADPCM;
  else return;
  ExistingChannels = le::U16(&fmt[2]);
  ExistingRate = le::U32(&fmt[4]);
  ExistingBits = le::U16(&fmt[14]);
  if (found == TWavType::wtDVIADPCM) {
    // Appended blocks must have the size of the file's own blocks.
    FBlockSize = le::U16(&fmt[12]);
    TRiffChunk fact;
    std::uint32_t frames = 0;
    if (!walk.FindFact(fact, frames) || fact.Size < 4) return;
    FactOffset = std::uint32_t(fact.PayloadAt());
  }
  TRiffChunk data;
  if (!walk.FindData(data)) return;
  if (found == TWavType::wtPCM) {
    const TRiffChunk* fact = walk.SkippedFact();
    FactOffset = fact && fact->Size >= 4 ? std::uint32_t(fact->PayloadAt()) : 0;
  }
  DataSizeOffset = std::uint32_t(data.SizeAt);
  DataStart = std::uint32_t(data.PayloadAt());
  ExistingType = found;   // the data chunk ends the walk, even with no data yet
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

[[noreturn]] void TWaveOut::Abort(const std::string& message) { throw EAuException(message); }

std::unique_ptr<TWaveOut::TEncoder> TWaveOut::MakeEncoder() {
  switch (FWavType.load()) {
    case TWavType::wtDVIADPCM: return std::make_unique<TImaEncoder>(*this);
    case TWavType::wtExtPCM: return std::make_unique<TPcmEncoder>(*this, ExtensibleHeaderLayout);
    default: return std::make_unique<TPcmEncoder>(*this, PcmHeaderLayout);
  }
}

void TWaveOut::PrepareOutput() {
  FInputExhausted = false;
  FPrepareDone = false;
  FAppendedRun = false;
  FStepFailed = false;
  FFramesDelivered = 0;
  FExistingDataBytes = 0;
  FExistingFrames = 0;
  FEncoder.reset();
  FPending.clear();
  FPending.reserve(WriteBytes);
  FWritePosition = 0;
  OutStream = OpenOutStream();
  bool begun = false;
  try {
    Input()->BeginRead();
    begun = true;
    FAnnouncedBytes = Input()->TotalBytes;
    FChannels = Input()->GetChannels();
    FRate = Input()->GetSampleRate();
    FBits = Input()->GetBitsPerSample();
    // A header that cannot be patched at the end states a length only where the input
    // guarantees it; a decoder's estimate would cut readers off or promise too much, so the
    // sizes say "unknown" as other writers' streams do, and readers take the data to the end.
    FSeekable = OutStream->CanSeekBack();
    FLengthUnknown = FAnnouncedBytes < 0 || (!FSeekable && !Input()->LengthIsExact());
    // An IMA ADPCM request is never turned into PCM behind the caller's back.
    if ((FChannels > 2 || FBits > 16) && !CreateNonMsHeaders && FWavType != TWavType::wtDVIADPCM)
      FWavType = TWavType::wtExtPCM;
    if (AppendingTo()) {
      ScanExistingFile();
      if (ExistingType != TWavType::wtPCM && ExistingType != TWavType::wtDVIADPCM)
        Abort("Cannot append data to this .wav file.");
      FWavType = ExistingType;
    }
    FEncoder = MakeEncoder();
    FEncoder->Prepare();
  } catch (...) {
    // Every failure leaves the input's read ended and the file closed.
    if (begun) {
      try {
        Input()->EndRead();
      } catch (...) {
      }
    }
    OutStream.reset();
    FEncoder.reset();
    throw;
  }
  FPrepareDone = true;
}

bool TWaveOut::OutputStep(bool abort) {
  if (abort || FInputExhausted) return false;
  try {
    return FEncoder->Step();
  } catch (...) {
    // A failed read or write ends the run with its message; the header is then patched to
    // what reached the file.
    FStepFailed = true;
    throw;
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
    FEncoder->Finish();
  } catch (...) {
    failure = std::current_exception();
  }
  OutStream.reset();
  FEncoder.reset();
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

// The data size (where this run's header or the existing file keeps it), the pad byte after
// odd data, the RIFF size and a PCM file's fact count describe the file as it now is.
void TWaveOut::PatchDataSize(const TWavHeaderLayout& layout) {
  const std::int64_t start = FAppendedRun ? DataStart : layout.Bytes;
  const std::int64_t length = OutStream->Size();   // what reached the file
  const auto dataBytes = std::uint32_t(length - start);
  // The pad byte first, so that the sizes describe the file whether or not it could be added.
  std::exception_ptr padFailure;
  std::uint32_t pad = 0;
  if (dataBytes & 1) {
    try {
      OutStream->SetPosition(length);
      FWritePosition = length;
      WritePadByte(dataBytes);
      pad = 1;
    } catch (...) {
      padFailure = std::current_exception();
    }
  }
  WriteAt(FAppendedRun ? DataSizeOffset : layout.DataSizeAt, dataBytes);
  WriteAt(TWavHeaderLayout::RiffSizeAt, std::uint32_t(length + pad - 8));
  // A fact chunk in a PCM file counts frames; an append would leave it stale.
  if (FWavType == TWavType::wtPCM && FAppendedRun && FactOffset != 0)
    WriteAt(FactOffset, dataBytes / std::uint32_t(std::max<std::int32_t>(1, BlockAlignOf(FBits, FChannels))));
  if (padFailure) std::rethrow_exception(padFailure);
}

// RIFF chunks keep an even length: odd data are followed by one byte not counted in their
// size. Written where the stream stands (the end of the data): no seek, so a pipe takes it.
void TWaveOut::WritePadByte(std::int64_t dataBytes) {
  if ((dataBytes & 1) == 0) return;
  const std::uint8_t zero = 0;
  Write(&zero, 1);
}

std::int64_t TWaveOut::Room() const {
  return FDataEnd - (FWritePosition + std::int64_t(FPending.size()));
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
