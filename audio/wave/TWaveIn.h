#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/core/TAuFileIn.h"
#include "audio/wave/TWavDataReader.h"
#include "audio/wave/TWavFormat.h"
#include "audio/wave/TWavHeaderWalk.h"
#include "audio/wave/WavTypes.h"

namespace marvok {

// The file input for RIFF/WAVE files: PCM of any usual width, extensible PCM, IEEE float
// (32 and 64 bit, delivered as 32-bit integers), IMA and Microsoft ADPCM and G.711 A-law and
// µ-law (delivered as 16-bit integers), and MPEG Layer III through the media module. The
// big-endian form (RIFX) is read for PCM, float and G.711 data, delivered little-endian.
class TWaveIn : public TAuFileIn {
public:
  static constexpr std::int32_t BufferSize = TWavDataReader::BufferSize;
  static constexpr std::int64_t ScanLimit = HeaderScanLimit;   // header bytes examined before giving up

  explicit TWaveIn(TComponent* owner = nullptr);
  ~TWaveIn() override;

  // Each opens the file when needed (as the format queries do).
  TWavType WavType();
  // The bits per sample the format chunk states (4 for ADPCM, 64 for double floats), where the
  // delivered width (GetBitsPerSample) may differ.
  std::uint16_t CodedBitsPerSample();
  bool BigEndian();            // a RIFX file
  std::int64_t DataOffset();   // file offset of the first byte of the data payload
  std::int64_t DataSize();     // bytes of the data payload that the file really holds
  // The data bytes the header claims; -1 where it states no length (0, or the marks that
  // writers to a pipe leave: 0xFFFFFFFF, 0x7FFFF000). A file cut short holds fewer than it
  // claims: DataSize() is then less, and the sound that is there is what is read.
  std::int64_t ClaimedDataSize();
  bool ShorterThanItsHeader() { return ClaimedDataSize() > DataSize(); }

  void OpenFile() override;
  void CloseFile() override;

  bool LengthIsExact() override;
  // The extensible header's channel mask (opening the file when needed); 0 for other headers.
  std::uint32_t ChannelMask() override;
  // Why the open file is not valid, when the reader knows: naming its format ("a GSM 6.10 WAV
  // file: ...") for a format or width it does not decode or MPEG data without the media
  // module; a header or data that could not be read. Empty otherwise (a broken header).
  const std::string& FailureReason() const { return FFailureReason; }
  // Whether the open refused the file for its data format alone (a format tag or sub-format
  // with no decoder here, GSM 6.10 say), so that another decoder may read it.
  bool FormatNotDecoded() const { return FFormatNotDecoded; }
  // The PCM bytes decoded so far from MPEG data (which are decoded as they are read).
  std::int64_t DecodedBytes();

protected:
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;
  bool SeekInternal(std::int64_t& sample) override;
  bool TotalBytesEndsData() const override;

private:
  std::uint32_t ScanHeader();
  bool TakeFormat();
  bool TakeSubFormat(const TWavGuid& guid);
  bool Refuse(std::string why);
  bool RefuseFormat();
  std::string Kind() const;
  std::unique_ptr<TWavDataReader> MakeDataReader(std::uint32_t factFrames);
  void Refill();
  std::int32_t FrameSize() const { return (Channels * BitsPerSample) >> 3; }

  // What every kind shares; the state of a kind is its data reader's.
  std::vector<std::uint8_t> FBuffer;         // the refill buffer, as large as the reader asks
  std::unique_ptr<TWavDataReader> FReader;   // chosen by OpenFile for the file's data kind
  TWavFormat FFormat;                        // the fmt chunk, as the header scan read it
  TWavType FWavType = TWavType::wtUnsupported;
  std::uint16_t FFormatTag = 0;   // of the fmt chunk, or of an extensible one's sub-format
  std::string FRefusal;           // why the header scan refused the format
  bool FFormatNotDecoded = false;  // FRefusal is of the format itself (RefuseFormat)
  std::int64_t FDataOffset = 0;
  std::int64_t FDataSize = 0;
  std::int64_t FClaimedDataSize = -1;
  std::string FFailureReason;
};

}  // namespace marvok
