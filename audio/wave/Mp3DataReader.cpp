#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/wave/TWavDataReader.h"
#include "audio/wave/TWaveConverter.h"

namespace marvok {
namespace {

// MPEG Layer III data, decoded as they are read: the open only counts the frames from their
// headers, and each refill decodes the next part of the data chunk. The counted length is an
// estimate (a damaged frame decodes to nothing) until the end of the data shows what the
// decoder really gave; the data cannot seek.
class TMp3Data final : public TWavDataReader {
public:
  explicit TMp3Data(const TWavDataSource& source)
      : FConverter(source.File), FFormat(source.Format), FDataAt(source.DataOffset), FDataSize(source.DataSize) {}

  TDelivery Open() override {
    TDelivery delivery;
    delivery.Valid = false;
    if (!FConverter.LoadWave(FFormat, FDataAt, FDataSize) || FConverter.SuggestTarget() != 0) {
      delivery.Failure = FConverter.ErrorText();
      return delivery;
    }
    const TWavFormat& target = FConverter.TargetFormat;
    delivery.Channels = target.Channels;
    delivery.SampleRate = std::int32_t(target.SampleRate);
    delivery.BitsPerSample = target.BitsPerSample;
    FFrameBytes = delivery.Channels * delivery.BitsPerSample / 8;
    // A read error here is raised as one: it is no sign of the file's kind.
    const std::int64_t frames = FConverter.CountFrames();
    if (frames == 0 && FDataSize > 0) {
      delivery.Failure = "no MPEG audio frame in the data";
      return delivery;
    }
    FAnnounced = frames * FFrameBytes;
    delivery.TotalBytes = FAnnounced;
    delivery.Valid = true;
    return delivery;
  }

  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    if (FTaken >= FPcm.size()) {
      if (!Decode()) return 0;
      FTaken = 0;
    }
    std::size_t n = std::min(buffer.size(), FPcm.size() - FTaken);
    n -= n % std::size_t(FFrameBytes);
    std::memcpy(buffer.data(), FPcm.data() + FTaken, n);
    FTaken += n;
    return std::int32_t(n);
  }
  // The decoded part itself goes to the caller, which hands back its spent buffer.
  std::int32_t RefillExchange(std::vector<std::uint8_t>& buffer) override {
    if (FTaken < FPcm.size()) return Refill(buffer);
    if (!Decode()) return 0;
    buffer.swap(FPcm);
    FTaken = FPcm.size();
    return std::int32_t(buffer.size());
  }

  bool Seek(std::int64_t&) override { return false; }
  bool LengthIsExact() const override { return FEnded && FDecoded == FAnnounced; }
  std::int64_t DecodedBytes() const override { return FDecoded; }

private:
  bool Decode() {
    if (FEnded || FFrameBytes <= 0) return false;
    if (!FConverter.ConvertNext(FPcm)) {
      FEnded = true;
      return false;
    }
    FDecoded += std::int64_t(FPcm.size());
    return true;
  }

  TWaveConverter FConverter;
  const TWavFormat FFormat;
  const std::int64_t FDataAt;
  const std::int64_t FDataSize;
  std::int32_t FFrameBytes = 0;
  std::int64_t FAnnounced = 0;   // the counted length, in bytes
  std::int64_t FDecoded = 0;     // PCM bytes made so far
  bool FEnded = false;
  std::vector<std::uint8_t> FPcm;   // the part being delivered
  std::size_t FTaken = 0;           // its bytes already delivered
};

}  // namespace

std::unique_ptr<TWavDataReader> MakeMp3DataReader(const TWavDataSource& source) {
  return std::make_unique<TMp3Data>(source);
}

}  // namespace marvok
