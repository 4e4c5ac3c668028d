#include <algorithm>
#include <exception>

#include "audio/wave/TWavDataReader.h"
#include "audio/wave/TWaveConverter.h"
#include "audio/wave/WavHeaderLayout.h"
#include "ground/LittleEndian.h"
#include "platform/base/TAnonymousFileStream.h"

namespace marvok {
namespace {

// MPEG Layer III data, read as the PCM WAV image the converter makes of them at open: the
// image lives in a scratch file without a name (memory stays flat) and goes with the reader,
// that is when the file is closed. Its length is what the decoder produced, so it is exact.
class TMp3Data final : public TWavDataReader {
public:
  explicit TMp3Data(TStream& file) : FFile(file) {}

  TDelivery Open() override {
    TDelivery delivery;
    delivery.Valid = false;
    try {
      FImage = std::make_unique<TAnonymousFileStream>();
      TWaveConverter converter(*FImage);
      FFile.SetPosition(0);
      if (!converter.LoadWave(FFile) || converter.SuggestTarget() != 0 || converter.ConvertToPCM() != 0 ||
          converter.SaveWave(*FImage) != 0) {
        delivery.Failure = converter.ErrorText();
        FImage.reset();
        return delivery;
      }
      std::uint8_t header[TWaveConverter::HeaderBytes];
      FImage->SetPosition(0);
      FImage->ReadBuffer(header, sizeof header);
      const std::uint8_t* fmt = header + TWavHeaderLayout::FmtAt;
      delivery.Channels = le::U16(fmt + 2);
      delivery.SampleRate = std::int32_t(le::U32(fmt + 4));
      delivery.BitsPerSample = le::U16(fmt + 14);
      delivery.TotalBytes = le::U32(header + PcmHeaderLayout.DataSizeAt);
      delivery.Valid = true;
      FFrameBytes = delivery.Channels * delivery.BitsPerSample / 8;
      FLeft = delivery.TotalBytes;
    } catch (const std::exception& e) {   // no scratch file, or it could not be read back
      delivery.Failure = e.what();
      FImage.reset();
    }
    return delivery;
  }

  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    if (!FImage || FFrameBytes <= 0) return 0;
    std::int64_t n = std::min<std::int64_t>(FLeft, std::int64_t(buffer.size()));
    n -= n % FFrameBytes;
    if (n <= 0) return 0;
    FImage->ReadBuffer(buffer.data(), n);
    FLeft -= n;
    return std::int32_t(n);
  }

  bool Seek(std::int64_t&) override { return false; }
  bool LengthIsExact() const override { return FImage != nullptr; }

private:
  TStream& FFile;
  std::unique_ptr<TStream> FImage;
  std::int32_t FFrameBytes = 0;
  std::int64_t FLeft = 0;
};

}  // namespace

std::unique_ptr<TWavDataReader> MakeMp3DataReader(const TWavDataSource& source) {
  return std::make_unique<TMp3Data>(source.File);
}

}  // namespace marvok
