// The WAV data kinds of one code per sample: integer PCM, IEEE float and G.711.
#include "audio/convert/SampleProcs.h"
#include "audio/wave/G711Procs.h"
#include "audio/wave/TWavDataReader.h"
#include "ground/LittleEndian.h"

namespace marvok {
namespace {

constexpr std::int32_t BufferSize = TWavDataReader::BufferSize;

// Integer PCM: whole frames of the data chunk, as they are; big-endian samples are swapped.
class TPcmData final : public TDataChunkReader {
public:
  explicit TPcmData(const TWavDataSource& source)
      : TDataChunkReader(source), FChannels(source.Format.Channels), FRate(std::int32_t(source.Format.SampleRate)),
        FBits(source.Format.BitsPerSample), FFrame((FChannels * FBits) >> 3),
        FSwap(source.Format.BigEndian ? FBits / 8 : 0) {}

  TDelivery Open() override { return {FChannels, FRate, FBits, FDataSize - FDataSize % FFrame, true, {}}; }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const auto got = std::int32_t(ReadData(buffer.data(), std::min<std::int64_t>(BufferSize - BufferSize % FFrame,
                                                                                  FLeft - FLeft % FFrame)));
    SwapSampleBytes(buffer.first(std::size_t(got)), FSwap);
    return got;
  }
  bool Seek(std::int64_t& frame) override { return SeekTo(frame * FFrame); }

private:
  const std::int32_t FChannels;
  const std::int32_t FRate;
  const std::int32_t FBits;
  const std::int32_t FFrame;
  const std::int32_t FSwap;   // the sample width to swap; 0: as stored
};

// 32-bit float, and any other width read as 64-bit doubles; delivered as 32-bit integers.
class TFloatData final : public TDataChunkReader {
public:
  explicit TFloatData(const TWavDataSource& source)
      : TDataChunkReader(source), FChannels(source.Format.Channels), FRate(std::int32_t(source.Format.SampleRate)),
        FSinglePrecision(source.Format.BitsPerSample == 32), FBigEndian(source.Format.BigEndian) {}

  TDelivery Open() override {
    const std::int64_t whole = FDataSize - FDataSize % FileFrame();
    return {FChannels, FRate, 32, FSinglePrecision ? whole : whole / 2, true, {}};
  }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const std::int64_t wanted =
        std::min<std::int64_t>(BufferSize - BufferSize % (FChannels * 8), FLeft - FLeft % FileFrame());
    const auto got = std::int32_t(ReadData(buffer.data(), wanted));
    if (FBigEndian) SwapSampleBytes(buffer.first(std::size_t(got)), SampleBytes());
    if (FSinglePrecision) {
      Float32ToPcm32InPlace(buffer.data(), got);
      return got;
    }
    Float64ToPcm32InPlace(buffer.data(), got);
    return got / 2;
  }
  bool Seek(std::int64_t& frame) override { return SeekTo(frame * FileFrame()); }

private:
  std::int32_t SampleBytes() const { return FSinglePrecision ? 4 : 8; }
  std::int32_t FileFrame() const { return FChannels * SampleBytes(); }

  const std::int32_t FChannels;
  const std::int32_t FRate;
  const bool FSinglePrecision;   // 32-bit samples, else 64-bit
  const bool FBigEndian;
};

// G.711 A-law and µ-law: a byte per sample in the file (so in either byte order), a 16-bit
// sample delivered; each refill reads half a buffer of codes and expands them by the law's table.
class TG711Data final : public TDataChunkReader {
public:
  TG711Data(const TWavDataSource& source, const TG711Table& table)
      : TDataChunkReader(source), FChannels(source.Format.Channels), FRate(std::int32_t(source.Format.SampleRate)),
        FTable(table) {}

  TDelivery Open() override { return {FChannels, FRate, 16, (FDataSize - FDataSize % FChannels) * 2, true, {}}; }
  std::int32_t Refill(std::span<std::uint8_t> buffer) override {
    const std::int32_t c = FChannels;
    const std::int64_t wanted = std::min<std::int64_t>(BufferSize / 2 - BufferSize / 2 % c, FLeft - FLeft % c);
    FCodes.resize(std::size_t(std::max<std::int64_t>(wanted, 0)));
    const auto got = std::int32_t(ReadData(FCodes.data(), wanted));
    ExpandG711(std::span(FCodes).first(std::size_t(got)), FTable, buffer.data());
    return got * 2;
  }
  bool Seek(std::int64_t& frame) override { return SeekTo(frame * FChannels); }

private:
  const std::int32_t FChannels;
  const std::int32_t FRate;
  const TG711Table& FTable;
  std::vector<std::uint8_t> FCodes;
};

}  // namespace

std::unique_ptr<TWavDataReader> MakePcmDataReader(const TWavDataSource& source) {
  return std::make_unique<TPcmData>(source);
}

std::unique_ptr<TWavDataReader> MakeFloatDataReader(const TWavDataSource& source) {
  return std::make_unique<TFloatData>(source);
}

std::unique_ptr<TWavDataReader> MakeG711DataReader(const TWavDataSource& source, bool aLaw) {
  return std::make_unique<TG711Data>(source, aLaw ? ALawTable() : MuLawTable());
}

}  // namespace marvok
