// Hot code: see the note in SampleProcs.cpp.
#pragma GCC optimize("O3")

#include "audio/convert/TFastResampler.h"

#include <algorithm>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"
#include "audio/core/PullProcs.h"

namespace marvok {
namespace {

// Moves channel c of interleaved frames into a plain row (and back); the stride is a constant
// for mono and stereo, which lets the compiler vectorise the copy.
template <int Stride>
void TakeChannel(const float* in, std::int32_t stride, std::int32_t c, float* row, std::int32_t n) {
  if (Stride > 0) stride = Stride;
  for (std::int32_t g = 0; g < n; ++g) row[g] = in[g * stride + c];
}
template <int Stride>
void PutChannel(const float* row, float* out, std::int32_t stride, std::int32_t c, std::int32_t n) {
  if (Stride > 0) stride = Stride;
  for (std::int32_t g = 0; g < n; ++g) out[g * stride + c] = row[g];
}

void TakeChannel(const float* in, std::int32_t stride, std::int32_t c, float* row, std::int32_t n) {
  if (stride == 1) TakeChannel<1>(in, stride, c, row, n);
  else if (stride == 2) TakeChannel<2>(in, stride, c, row, n);
  else TakeChannel<0>(in, stride, c, row, n);
}
void PutChannel(const float* row, float* out, std::int32_t stride, std::int32_t c, std::int32_t n) {
  if (stride == 1) PutChannel<1>(row, out, stride, c, n);
  else if (stride == 2) PutChannel<2>(row, out, stride, c, n);
  else PutChannel<0>(row, out, stride, c, n);
}

}  // namespace

TAuInput& TFastResampler::RequireInput() const {
  if (!FInput) throw EAuException("Input is not assigned");
  return *FInput;
}

int TFastResampler::GetBitsPerSample() { return RequireInput().GetBitsPerSample(); }
int TFastResampler::GetChannels() { return RequireInput().GetChannels(); }
int TFastResampler::GetSampleRate() {
  RequireInput();
  return static_cast<int>(FOutSampleRate.load());
}

void TFastResampler::BeginReadInternal() {
  TAuInput& input = RequireInput();
  Busy = true;
  input.BeginRead();
  const std::int32_t bits = input.GetBitsPerSample();
  const std::int32_t channels = input.GetChannels();
  const std::int32_t inRate = input.GetSampleRate();
  const std::uint32_t outRate = FOutSampleRate;
  RequireSampleWidth(bits, "input");
  // Each filter stage keeps one history pair per channel, in room for eight.
  RequireChannels(channels, kMaxChannels);
  if (inRate < 5 || outRate < 5)
    throw EAuException("Unsupported sample rate: " + std::to_string(inRate < 5 ? inRate : outRate) +
                       " Hz (at least 5 Hz expected)");

  FBytesPerSample = std::uint16_t(bits / 8);
  FChannels = std::uint16_t(channels);
  FFrameBytes = std::uint16_t(FBytesPerSample * FChannels);
  BytesDelivered = 0;
  FInBlockFrames = std::uint32_t(inRate) / 5;
  FOutBlockFrames = outRate / 5;
  FInBlockBytes = std::int64_t(FFrameBytes) * FInBlockFrames;
  FOutBlockBytes = std::int64_t(FFrameBytes) * FOutBlockFrames;
  FBlockEnd = 0;
  FReadOffset = 0;

  const std::int64_t inputSize = input.TotalBytes;
  TotalBytes = inputSize > 0 ? DivideRoundHalfEven(inputSize * FOutBlockBytes, FInBlockBytes)
                             : inputSize;

  FPassThrough = FOutBlockBytes == FInBlockBytes;
  if (FPassThrough) return;
  // A block is a fifth of a second at the higher rate: a header claiming gigahertz would make
  // the buffers take gigabytes (a 4 KB file with 2000000000 Hz took 12 GB).
  if (std::max<std::uint32_t>(std::uint32_t(inRate), outRate) > kMaxSampleRate)
    throw EAuException("Unsupported sample rate: " +
                       std::to_string(std::max<std::uint32_t>(std::uint32_t(inRate), outRate)) +
                       " Hz (at most " + std::to_string(kMaxSampleRate) + " Hz expected)");

  if (FInBlockFrames < FOutBlockFrames) {
    std::uint32_t m = 2;
    while (std::uint64_t(FInBlockFrames) * m < FOutBlockFrames) ++m;
    FBufferFrames = FInBlockFrames * m;
  } else {
    FBufferFrames = FInBlockFrames;
  }
  FByteBuffer.assign(std::size_t(FFrameBytes) * FBufferFrames, 0);
  FFloatBuffer.assign(std::size_t(FChannels) * FBufferFrames, 0.0f);

  const std::int64_t smaller = std::min(FInBlockBytes, FOutBlockBytes);
  const std::int64_t larger = std::max(FInBlockBytes, FOutBlockBytes);
  const auto ratio = static_cast<float>(static_cast<long double>(smaller) / larger);
  const auto cutoff = static_cast<float>(ratio * 0.85L / 2);
  FFilter.Design(cutoff, FChannels);   // every filter starts at rest
  FStageIn.assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
  FStageOut.assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
  MapFrames();
}

// Runs the repeat or pick counters over a full block once, for every block of the cycle.
void TFastResampler::MapFrames() {
  const std::int64_t inBlock = FInBlockBytes, outBlock = FOutBlockBytes;
  const auto frames = std::int32_t(FInBlockFrames);
  FFrameMap.clear();
  FFrameMap.reserve(FBufferFrames);
  std::int64_t acc = 0;
  if (outBlock > inBlock) {
    for (std::int32_t i = 0; i < frames;) {
      acc -= inBlock;
      FFrameMap.push_back(i);
      if (acc < 0) {
        ++i;
        acc += outBlock;
      }
    }
  } else {
    for (std::int32_t g = 0; g < frames; ++g) {
      acc -= outBlock;
      if (acc < 0) {
        FFrameMap.push_back(g);
        acc += inBlock;
      }
    }
  }
}

// How many output frames a block of `frames` input frames gives: those mapped to its frames.
std::int32_t TFastResampler::MappedFrames(std::int32_t frames) const {
  return std::int32_t(std::lower_bound(FFrameMap.begin(), FFrameMap.end(), frames) - FFrameMap.begin());
}

void TFastResampler::ReleaseBuffers() {
  FByteBuffer = {};
  FFloatBuffer = {};
  FStageIn = {};
  FStageOut = {};
  FFrameMap = {};
  FFilter.Release();
  FBufferFrames = 0;
  FBlockEnd = 0;
  FReadOffset = 0;
}

void TFastResampler::EndReadInternal() {
  struct Cleanup {
    TFastResampler& self;
    ~Cleanup() {
      self.ReleaseBuffers();
      self.FPassThrough = false;
      self.Busy = false;
    }
  } cleanup{*this};
  if (FInput) FInput->EndRead();
}

void TFastResampler::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  if (FPassThrough) {
    RequireInput().ReadData(data, bytes);
    return;
  }
  if (!Busy) throw EAuException("The Stream is not opened");
  if (FReadOffset >= FBlockEnd && !ProduceBlock()) {
    data = nullptr;
    bytes = 0;
    return;
  }
  bytes = std::min(bytes, FBlockEnd - FReadOffset);
  data = FByteBuffer.data() + FReadOffset;
  FReadOffset += bytes;
}

// Reads, converts and resamples the next input block into the byte buffer; false at the end.
bool TFastResampler::ProduceBlock() {
  FReadOffset = 0;
  FBlockEnd = 0;
  bool end = false;
  const std::int32_t n = FillFromInput(RequireInput(), FByteBuffer.data(),
                                       static_cast<std::int32_t>(FInBlockBytes), end);
  if (n == 0) return false;
  const std::int32_t samples = n / FBytesPerSample;
  const std::int32_t frames = n / FFrameBytes;   // a trailing part of a frame takes no part
  PcmToFloat(FBytesPerSample, FByteBuffer.data(), FFloatBuffer.data(), samples);
  const std::int32_t outFrames =
      FOutBlockBytes > FInBlockBytes ? RepeatFrames(frames) : PickFrames(samples);
  FloatToPcm(FBytesPerSample, FFloatBuffer.data(), FByteBuffer.data(), outFrames * FChannels);
  FBlockEnd = FBytesPerSample * outFrames * FChannels;
  return true;
}

// Raising the rate: zero-order hold into the filter, then interleave back.
std::int32_t TFastResampler::RepeatFrames(std::int32_t frames) {
  const std::int32_t channels = FChannels;
  const std::int32_t k = MappedFrames(frames);
  const float* in = FFloatBuffer.data();
  const std::int32_t* source = FFrameMap.data();
  for (std::int32_t c = 0; c < channels; ++c) {
    float* x = StageIn(c);
    for (std::int32_t j = 0; j < k; ++j) x[j] = in[source[j] * channels + c];
  }
  RunStages(k);
  for (std::int32_t c = 0; c < channels; ++c) PutChannel(StageOut(c), FFloatBuffer.data(), channels, c, k);
  return k;
}

// Lowering the rate: de-interleave into the filter, then keep the mapped frames, interleaved.
std::int32_t TFastResampler::PickFrames(std::int32_t samples) {
  const std::int32_t channels = FChannels;
  const float* in = FFloatBuffer.data();
  const std::int32_t frames = samples / channels;
  for (std::int32_t c = 0; c < channels; ++c) TakeChannel(in, channels, c, StageIn(c), frames);
  RunStages(frames);
  const std::int32_t a = MappedFrames(frames);
  const std::int32_t* kept = FFrameMap.data();
  float* out = FFloatBuffer.data();
  for (std::int32_t c = 0; c < channels; ++c) {
    const float* y = StageOut(c);
    for (std::int32_t p = 0; p < a; ++p) out[p * channels + c] = y[kept[p]];
  }
  return a;
}

// Channels go through the filter in pairs where they can.
void TFastResampler::RunStages(std::int32_t frames) {
  std::int32_t c = 0;
  for (; c + 1 < FChannels; c += 2)
    FFilter.Filter(c, StageIn(c), StageIn(c + 1), StageOut(c), StageOut(c + 1), frames);
  if (c < FChannels) FFilter.Filter(c, StageIn(c), StageOut(c), frames);
}

}  // namespace marvok
