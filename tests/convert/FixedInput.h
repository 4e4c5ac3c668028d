#pragma once
// An input that serves fixed bytes in a given format, for the converter tests.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "ground/EAuException.h"
#include "ground/LittleEndian.h"
#include "tests/support/PlainInput.h"

namespace marvok::test {

class TFixedInput : public TPlainInput {
public:
  TFixedInput(int bits, int channels, int rate, std::vector<std::uint8_t> bytes)
      : Bytes(std::move(bytes)), Size(std::int64_t(Bytes.size())), FBits(bits),
        FChannels(channels), FRate(rate) {}

  std::vector<std::uint8_t> Bytes;
  std::int64_t Size;              // what TotalBytes becomes at the start of a cycle
  std::int32_t MaxChunk = 0;      // when above 0, no read delivers more
  std::vector<std::int32_t> Requests;
  std::uint8_t* LastData = nullptr;
  bool Exact = true;              // the bytes are all there, like PCM data of a WAV file
  std::int64_t FailAt = -1;       // when 0 or above, a read from there on raises "read failed"

  std::uint32_t Mask = 0;         // the channel mask the input reports

  bool LengthIsExact() override { return Exact; }
  std::uint32_t ChannelMask() override { return Mask; }

  int GetBitsPerSample() override { return FBits; }
  int GetChannels() override { return FChannels; }
  int GetSampleRate() override { return FRate; }

protected:
  void BeginReadInternal() override {
    Busy = true;
    BytesDelivered = 0;
    TotalBytes = Size;
    FPosition = 0;
  }
  void EndReadInternal() override { Busy = false; }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    Requests.push_back(bytes);
    if (FailAt >= 0 && FPosition >= FailAt) throw EAuException("read failed");
    std::int64_t n = std::min<std::int64_t>(bytes, std::int64_t(Bytes.size()) - FPosition);
    if (MaxChunk > 0) n = std::min<std::int64_t>(n, MaxChunk);
    if (FailAt >= 0) n = std::min<std::int64_t>(n, FailAt - FPosition);
    data = n > 0 ? Bytes.data() + FPosition : nullptr;
    LastData = data;
    bytes = std::int32_t(n);
    FPosition += n;
  }

private:
  int FBits, FChannels, FRate;
  std::int64_t FPosition = 0;
};

// Little-endian PCM bytes of the given width for integer sample values.
inline std::vector<std::uint8_t> PcmBytes(int bits, const std::vector<std::int32_t>& samples) {
  std::vector<std::uint8_t> out(samples.size() * std::size_t(bits / 8));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint8_t* p = out.data() + i * std::size_t(bits / 8);
    switch (bits) {
      case 8: p[0] = std::uint8_t(samples[i]); break;
      case 16: le::PutI16(p, std::int16_t(samples[i])); break;
      case 24: le::PutI24(p, samples[i]); break;
      default: le::PutI32(p, samples[i]); break;
    }
  }
  return out;
}

inline std::vector<std::int32_t> PcmValues(int bits, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int32_t> out;
  const std::size_t width = std::size_t(bits / 8);
  for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
    const std::uint8_t* p = bytes.data() + i;
    out.push_back(bits == 8 ? p[0] : bits == 16 ? le::I16(p) : bits == 24 ? le::I24(p) : le::I32(p));
  }
  return out;
}

}  // namespace marvok::test
