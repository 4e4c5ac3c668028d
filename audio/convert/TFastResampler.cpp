#include "audio/convert/TFastResampler.h"

#include <algorithm>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"
#include "audio/core/CopyBlock.h"
#include "audio/core/PullProcs.h"

namespace marvok {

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

float* TFastResampler::X(std::int32_t channel, std::int32_t stage) {
  return FHistory.data() + std::size_t(2 * (channel * kStages + stage)) * FHistoryLength;
}
float* TFastResampler::Y(std::int32_t channel, std::int32_t stage) {
  return X(channel, stage) + FHistoryLength;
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
  std::array<float, kPoles + 1> a{};
  std::array<float, kPoles> b{};
  DesignChebyshevFilter(kPoles, cutoff, 5.0f, a, b);
  for (std::int32_t t = 0; t <= kPoles; ++t) FFeedForward[t] = a[kPoles - t];
  for (std::int32_t t = 0; t < kPoles; ++t) FFeedBack[t] = b[kPoles - 1 - t];

  // Zero everywhere: every filter starts at rest.
  FHistoryLength = kPoles + FBufferFrames;
  FHistory.assign(FHistoryLength * 2 * kStages * FChannels, 0.0f);
}

void TFastResampler::ReleaseBuffers() {
  FByteBuffer = {};
  FFloatBuffer = {};
  FHistory = {};
  FHistoryLength = 0;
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

// Raising the rate: zero-order hold into the first stage, filter, interleave back.
std::int32_t TFastResampler::RepeatFrames(std::int32_t frames) {
  const float* in = FFloatBuffer.data();
  std::int32_t k = 0;
  std::int64_t acc = 0;
  for (std::int32_t i = 0; i < frames; ++k) {
    acc -= FInBlockBytes;
    for (std::int32_t c = 0; c < FChannels; ++c) X(c, 0)[kPoles + k] = in[i * FChannels + c];
    if (acc < 0) {
      ++i;
      acc += FOutBlockBytes;
    }
  }
  RunStages(k);
  float* out = FFloatBuffer.data();
  for (std::int32_t c = 0; c < FChannels; ++c) {
    const float* y = Y(c, kStages - 1) + kPoles;
    for (std::int32_t j = 0; j < k; ++j) out[j * FChannels + c] = y[j];
  }
  return k;
}

// Lowering the rate: de-interleave into the first stage, filter, keep every n-th frame.
std::int32_t TFastResampler::PickFrames(std::int32_t samples) {
  const float* in = FFloatBuffer.data();
  for (std::int32_t i = 0; i < samples; ++i) X(i % FChannels, 0)[kPoles + i / FChannels] = in[i];
  const std::int32_t frames = samples / FChannels;
  RunStages(frames);
  float* out = FFloatBuffer.data();
  std::int32_t a = 0;
  std::int64_t acc = 0;
  for (std::int32_t g = 0; g < frames; ++g) {
    acc -= FOutBlockBytes;
    if (acc < 0) {
      for (std::int32_t c = 0; c < FChannels; ++c) out[a * FChannels + c] = Y(c, kStages - 1)[kPoles + g];
      acc += FInBlockBytes;
      ++a;
    }
  }
  return a;
}

// Four identical stages in order, each over all frames of all channels. Each output is the
// feed-forward sum (rounded to float) plus the feedback sum, both accumulated extended.
void TFastResampler::RunStages(std::int32_t frames) {
  for (std::int32_t s = 0; s < kStages; ++s) {
    for (std::int32_t c = 0; c < FChannels; ++c) {
      float* x = X(c, s);
      float* y = Y(c, s);
      for (std::int32_t j = 0; j < frames; ++j) {
        float acc = 0.0f;
        DotAccumulate(x + j, FFeedForward.data(), acc, kPoles + 1);
        DotAccumulate(y + j, FFeedBack.data(), acc, kPoles);
        y[kPoles + j] = acc;
      }
      if (s + 1 < kStages) CopyBlock(X(c, s + 1) + kPoles, y + kPoles, std::int64_t(frames) * 4);
      for (std::int32_t t = 0; t < kPoles; ++t) {
        x[t] = x[frames + t];
        y[t] = y[frames + t];
      }
    }
  }
}

}  // namespace marvok
