#include "audio/wave/TWaveIn.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "audio/convert/SampleProcs.h"
#include "ground/LittleEndian.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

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
  return FFormat.BitsPerSample;
}

bool TWaveIn::BigEndian() {
  std::lock_guard lock(FileLock);
  OpenFile();
  return FFormat.BigEndian;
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

// Reads the header into FFormat and the data's place; returns the fact chunk's frame count
// (0 where there is none).
std::uint32_t TWaveIn::ScanHeader() {
  TotalBytes = 0;
  BitsPerSample = 0;
  SampleRate = 0;
  Channels = 0;
  FWavType = TWavType::wtUnsupported;
  FFormat = {};
  FFormatTag = 0;
  FRefusal.clear();
  FFormatNotDecoded = false;
  FDataOffset = 0;
  FDataSize = 0;
  FClaimedDataSize = -1;

  TWavHeaderWalk walk(*Stream, true);
  std::vector<std::uint8_t> fmt;
  if (!walk.FindFormat(fmt)) return 0;
  FFormat = TWavFormat::FromPayload(fmt, walk.BigEndian());
  if (!TakeFormat()) {
    FWavType = TWavType::wtUnsupported;
    return 0;
  }
  // A compressed kind's fact chunk stands before the data. Without one (ffmpeg writing to a
  // pipe) the count is unknown, as a count of 0 is, and the data's blocks give the length.
  std::uint32_t factFrames = 0;
  if (IsCompressed(FWavType)) {
    TRiffChunk fact;
    std::uint32_t frames = 0;
    if (walk.FindFact(fact, frames)) factFrames = frames;
  }
  TRiffChunk data;
  if (!walk.FindData(data)) {
    FWavType = TWavType::wtUnsupported;
    return 0;
  }
  // An empty data chunk, also one that ends the file, is a file of no frames.
  FDataOffset = data.PayloadAt();
  FDataSize = walk.HeldDataBytes(data);
  const bool stated = data.Size != 0 && data.Size != 0xFFFFFFFFu && data.Size != 0x7FFFF000u;
  FClaimedDataSize = stated ? std::int64_t(data.Size) : -1;
  return factFrames;
}

// The fmt chunk. False ends the scan as unsupported; the values read so far stay, and where
// the format itself is what is refused, FRefusal says so.
bool TWaveIn::TakeFormat() {
  const TWavFormat& f = FFormat;
  if (f.PayloadSize < 16) return false;
  FFormatTag = f.FormatTag;
  FWavType = TypeOfTag(FFormatTag);
  if (FWavType == TWavType::wtUnsupported) return RefuseFormat();
  Channels = f.Channels;
  SampleRate = std::int32_t(f.SampleRate);
  BitsPerSample = f.BitsPerSample;
  if (Channels == 0 || f.SampleRate > 0x7FFFFFFFu) return false;

  if (FFormatTag == WAVE_FORMAT_EXTENSIBLE && (!f.HasSubFormat || !TakeSubFormat(f.SubFormat))) return false;
  // A big-endian file swaps the bytes of each sample. Coded data have no agreed big-endian
  // form (sox and libsndfile write ADPCM blocks differently), so those kinds are refused.
  if (f.BigEndian && IsCompressed(FWavType)) return Refuse("its big-endian (RIFX) form is not decoded");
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
      if (f.BitsPerSample != 8) return Refuse(std::to_string(f.BitsPerSample) + "-bit codes are not decoded");
      return Channels * 2 <= BufferSize;
    case TWavType::wtDVIADPCM:
    case TWavType::wtMSADPCM:
      return AdpcmFormatFits(f);
    case TWavType::wtACM:
      return true;
    case TWavType::wtUnsupported:
      break;
  }
  return false;
}

// The sub-format of an extensible header: the form of a format tag (its first two bytes, then
// the fixed rest) for the kinds the reader decodes.
bool TWaveIn::TakeSubFormat(const TWavGuid& stored) {
  const std::uint8_t* guid = stored.data();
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
  if (base == stored) {
    FFormatTag = le::U16(guid);
    return RefuseFormat();
  }
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le::U32(guid), le::U16(guid + 4),
                le::U16(guid + 6), guid[8], guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
  FRefusal = std::string("an extensible WAV file of sub-format {") + text + "}: data of this format are not decoded";
  FFormatNotDecoded = true;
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

// Refuses data of a format this reader has no decoder for; another decoder may have one.
bool TWaveIn::RefuseFormat() {
  FFormatNotDecoded = true;
  return Refuse("data of this format are not decoded");
}

// Refuses the file's format, saying which and why; false, for the scan to end.
bool TWaveIn::Refuse(std::string why) {
  FRefusal = Kind() + ": " + why;
  return false;
}

std::unique_ptr<TWavDataReader> TWaveIn::MakeDataReader(std::uint32_t factFrames) {
  const TWavDataSource source{*Stream, FFormat, FDataOffset, FDataSize, factFrames};
  switch (FWavType) {
    case TWavType::wtPCM:
    case TWavType::wtExtPCM: return MakePcmDataReader(source);
    case TWavType::wtIEEEFloat:
    case TWavType::wtExtIEEEFloat: return MakeFloatDataReader(source);
    case TWavType::wtDVIADPCM:
    case TWavType::wtMSADPCM: return MakeAdpcmDataReader(source);
    case TWavType::wtALaw: return MakeG711DataReader(source, true);
    case TWavType::wtMuLaw: return MakeG711DataReader(source, false);
    case TWavType::wtACM: return MakeMp3DataReader(source);
    case TWavType::wtUnsupported: break;
  }
  return nullptr;
}

void TWaveIn::OpenFile() {
  std::lock_guard lock(FileLock);
  if (OpenCount > 0) return;
  HeaderValid = true;
  FWavType = TWavType::wtUnsupported;
  FFailureReason.clear();
  FFormatNotDecoded = false;
  FReader.reset();
  Stream.reset();
  Stream = std::make_unique<TAuFileStream>(FFileName, OpenMode);
  std::uint32_t factFrames = 0;
  try {
    factFrames = ScanHeader();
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
  FReader = MakeDataReader(factFrames);
  if (!FReader) {
    // Data this build cannot decode: not counted, the next OpenFile scans the file again.
    HeaderValid = false;
    return;
  }
  FBuffer.resize(FReader->RefillBytes());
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
  return FFormat.ChannelMask;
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

}  // namespace marvok
