#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/core/TAuFileOut.h"
#include "audio/wave/AdpcmProcs.h"
#include "audio/wave/WavHeaderLayout.h"
#include "audio/wave/WavTypes.h"

namespace marvok {

// The file output that writes WAV files: canonical PCM (44-byte header), extensible PCM
// (68 bytes) or IMA ADPCM (60 bytes), fresh or appended to an existing PCM or IMA ADPCM
// file of the same format.
class TWaveOut : public TAuFileOut {
public:
  static constexpr std::int32_t PcmStepBytes = 16384;
  static constexpr std::uint32_t PcmHeaderBytes = 44;
  static constexpr std::uint32_t ExtensibleHeaderBytes = 68;
  static constexpr std::uint32_t DviHeaderBytes = 60;
  static constexpr std::uint16_t DefaultBlockSize = 512;
  // Steps are gathered into writes of this size: a tenth of the system calls.
  static constexpr std::size_t WriteBytes = 256 * 1024;

  explicit TWaveOut(TComponent* owner = nullptr);
  ~TWaveOut() override;

  // Ignored while busy; only wtPCM and wtDVIADPCM are accepted.
  TWavType WavType() const { return FWavType; }
  void SetWavType(TWavType value);
  // IMA ADPCM block size in bytes; ignored while busy, when 0 or not a multiple of 4.
  std::uint16_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::uint16_t value);
  void SetFileMode(TFileOutputMode value) override { FFileMode = value; }

  // Why a run writing `type` from input of this shape would be refused (the text PrepareOutput
  // raises), or empty when it can be written: callers check before they touch the file.
  static std::string FormatRefusal(TWavType type, std::int32_t channels, std::int32_t bits,
                                   std::uint16_t blockSize = DefaultBlockSize);

  // Plain field. True: the plain 44-byte PCM header ("non-Microsoft") whatever the channels
  // and width. False: the extensible header where there are more than 2 channels or more
  // than 16 bits.
  bool CreateNonMsHeaders = true;

  bool OutputStep(bool abort) override;
  void FinishOutput() override;
  void PrepareOutput() override;

  // IMA ADPCM encoder state of channel 0 and 1.
  TDVIState EncoderState{};

  // What ScanExistingFile found in append mode.
  std::uint32_t ExistingRate = 0;
  std::uint16_t ExistingChannels = 0;
  std::uint16_t ExistingBits = 0;
  std::uint32_t FactOffset = 0;
  std::uint32_t DataSizeOffset = 0;
  TWavType ExistingType = TWavType::wtUnsupported;
  std::uint32_t DataStart = 0;

protected:
  using TPcmHeader = std::array<std::uint8_t, PcmHeaderBytes>;
  using TExtensibleHeader = std::array<std::uint8_t, ExtensibleHeaderBytes>;
  using TDviHeader = std::array<std::uint8_t, DviHeaderBytes>;

  TPcmHeader FillPCMHeader() const;
  TExtensibleHeader FillExtensibleHeader() const;
  TDviHeader FillDVIHeader() const;
  void ScanExistingFile();

private:
  class TEncoder;      // the data kind of a run, chosen once in PrepareOutput
  class TPcmEncoder;   // canonical and extensible PCM
  class TImaEncoder;

  [[noreturn]] void Abort(const std::string& message);
  std::unique_ptr<TEncoder> MakeEncoder();
  bool AppendingTo() const;
  void SeekToExistingEnd(std::uint32_t unit, bool completeCutUnit);
  std::uint32_t AnnouncedDataBytes() const;
  static std::uint32_t RiffSizeFor(const TWavHeaderLayout& layout, std::uint32_t dataBytes);
  void PatchDataSize(const TWavHeaderLayout& layout);
  void WritePadByte(std::int64_t dataBytes);
  std::int64_t Room() const;   // data bytes that still fit in the file
  void WriteAt(std::uint32_t offset, std::uint32_t value);
  void Write(const void* data, std::int64_t count);
  void Emit(const std::uint8_t* data, std::size_t count);
  void Flush();

  std::atomic<TWavType> FWavType{TWavType::wtPCM};
  std::atomic<std::uint16_t> FBlockSize{DefaultBlockSize};
  std::unique_ptr<TEncoder> FEncoder;

  // Per run, touched only by the worker.
  bool FInputExhausted = false;
  bool FPrepareDone = false;     // PrepareOutput ran to its end
  bool FAppendedRun = false;     // existing data found, no header written
  bool FStepFailed = false;      // a step raised: the header is patched to what was written
  std::int64_t FAnnouncedBytes = 0;      // the input's TotalBytes after BeginRead
  bool FSeekable = true;         // the header can be patched at the end (not a pipe)
  bool FLengthUnknown = false;   // the header's sizes say "unknown" (0xFFFFFFFF)
  std::int32_t FChannels = 0, FRate = 0, FBits = 0;
  std::uint32_t FExistingDataBytes = 0;  // append mode: bytes of data already in the file
  std::uint32_t FExistingFrames = 0;     // IMA append mode: frames of the existing blocks
  std::uint64_t FFramesDelivered = 0;    // IMA: frames this run took from the input
  std::vector<std::uint8_t> FPending;    // data not yet written to OutStream
  // Where the next write lands, counted here so that a known length never needs a seek
  // (the output may be a pipe).
  std::int64_t FWritePosition = 0;
  std::int64_t FDataEnd = 0;   // file offset the data may not pass
};

}  // namespace marvok
