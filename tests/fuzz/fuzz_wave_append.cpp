// The writer's append scan on any existing file: a short PCM or IMA ADPCM run is appended to
// the bytes, as `marvok-convert convert --append` does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/wave/TWaveOut.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/PlainInput.h"

namespace {

using namespace marvok;

// A few frames of a fixed format chosen by the first byte.
class TShortInput : public test::TPlainInput {
public:
  TShortInput(int channels, int bits, int rate) : FChannels(channels), FBits(bits), FRate(rate) {
    FData.resize(std::size_t(channels * bits / 8) * 700, 0x41);
  }
  int GetBitsPerSample() override { return FBits; }
  int GetChannels() override { return FChannels; }
  int GetSampleRate() override { return FRate; }

protected:
  void BeginReadInternal() override {
    FPosition = 0;
    TotalBytes = std::int64_t(FData.size());
    FrameBytes = std::uint16_t(FChannels * FBits / 8);
  }
  void EndReadInternal() override {}
  // At most what was asked for, as every input delivers.
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    const std::size_t n = std::min(std::size_t(std::max(bytes, 0)), FData.size() - FPosition);
    data = FData.data() + FPosition;
    bytes = std::int32_t(n);
    FPosition += n;
  }

private:
  int FChannels, FBits, FRate;
  std::size_t FPosition = 0;
  std::vector<std::uint8_t> FData;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr int Formats[][3] = {{1, 8, 44100}, {2, 16, 44100}, {1, 16, 22050},
                                       {2, 24, 48000}, {1, 32, 8000},  {6, 16, 44100}};
  const auto& f = Formats[data[0] % 6];
  fuzz::TMemoryFile file(data + 1, size - 1);
  TShortInput input(f[0], f[1], f[2]);
  TWaveOut out;
  out.SetInput(&input);
  out.SetFileName(file.Path());
  out.SetFileMode(TFileOutputMode::foAppend);
  if (data[0] & 0x80) out.SetWavType(TWavType::wtDVIADPCM);
  try {
    out.PrepareOutput();
    while (out.OutputStep(false)) {
    }
  } catch (const EAuException&) {
  }
  try {
    out.FinishOutput();
  } catch (const EAuException&) {
  }
  out.SetInput(nullptr);
  return 0;
}
