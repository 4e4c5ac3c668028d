#include "audio/convert/TSoxrResampler.h"

#include <soxr.h>

#include <algorithm>
#include <string>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"
#include "audio/core/PullProcs.h"

namespace marvok {
namespace {

// The channels a cycle takes, as the built-in resampler does: the buffers grow with them.
constexpr std::int32_t kMaxChannels = 8;

void RequireAtMostMaxRate(std::int64_t rate) {
  if (rate > std::int64_t(MaxSampleRate))
    throw EAuException("Unsupported sample rate: " + std::to_string(rate) + " Hz (at most " +
                       std::to_string(MaxSampleRate) + " Hz expected)");
}

// frames x outRate / inRate, halves up: the length of the output for `frames` input frames.
std::int64_t OutputFrames(std::int64_t frames, std::uint32_t inRate, std::uint32_t outRate) {
  return (2 * frames * std::int64_t(outRate) + inRate) / (2 * std::int64_t(inRate));
}

void Check(soxr_error_t error) {
  if (error) throw EAuException(std::string("Resampler failed: ") + error);
}

}  // namespace

void TSoxrResampler::TSoxrDelete::operator()(soxr* resampler) const { soxr_delete(resampler); }

TSoxrResampler::TSoxrResampler(TComponent* owner) : TRateConverter(owner) {}
TSoxrResampler::~TSoxrResampler() = default;

void TSoxrResampler::BeginReadInternal() {
  const auto [bits, channels, inRate, outRate] = BeginCycle(kMaxChannels);
  RequireAtMostMaxRate(inRate);
  RequireAtMostMaxRate(outRate);

  FBytesPerSample = std::uint16_t(bits / 8);
  FChannels = std::uint16_t(channels);
  FFrameBytes = std::uint16_t(FBytesPerSample * FChannels);
  FInRate = std::uint32_t(inRate);
  BytesDelivered = 0;
  FBlockEnd = 0;
  FReadOffset = 0;
  FFramesIn = 0;
  FFramesOut = 0;
  FOutFrames = 0;
  FInputEnded = false;
  FFlushed = false;

  const std::int64_t inputSize = RequireInput().TotalBytes;
  FPassThrough = FInRate == outRate;
  if (FPassThrough) {
    TotalBytes = inputSize;
    return;
  }
  TotalBytes = inputSize > 0 ? OutputFrames(inputSize / FFrameBytes, FInRate, outRate) * FFrameBytes : inputSize;

  FInBlockFrames = std::max<std::int32_t>(inRate / 5, 1);
  FInBytes.assign(std::size_t(FInBlockFrames) * FFrameBytes, 0);
  FInFloats.assign(std::size_t(FInBlockFrames) * FChannels, 0.0f);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  FSoxr.reset(soxr_create(inRate, outRate, FChannels, &error, &io, &quality, &runtime));
  Check(error);
  if (!FSoxr) throw EAuException("Resampler failed: not created");
}

void TSoxrResampler::ReleaseCycle() {
  FSoxr.reset();
  FInBytes = {};
  FOutBytes = {};
  FInFloats = {};
  FOutFloats = {};
  FOutFrames = 0;
  FBlockEnd = 0;
  FReadOffset = 0;
}

void TSoxrResampler::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  if (PassOn(data, bytes)) return;
  if (!Busy || !FSoxr) throw EAuException("The Stream is not opened");
  if (FReadOffset >= FBlockEnd && !ProduceBlock()) {
    data = nullptr;
    bytes = 0;
    return;
  }
  bytes = std::min(bytes, FBlockEnd - FReadOffset);
  data = FOutBytes.data() + FReadOffset;
  FReadOffset += bytes;
}

// Feeds input blocks until some output comes, flushing the filter at the end of the input;
// false when everything is out.
bool TSoxrResampler::ProduceBlock() {
  FReadOffset = 0;
  FBlockEnd = 0;
  while (FOutFrames == 0 && !FFlushed) {
    bool end = false;
    const std::int32_t n = FInputEnded ? 0
                                       : FillFromInput(RequireInput(), FInBytes.data(),
                                                       std::int32_t(FInBytes.size()), end);
    const std::int32_t frames = n / FFrameBytes;   // a trailing part of a frame takes no part
    if (frames > 0) {
      PcmToFloat(FBytesPerSample, FInBytes.data(), FInFloats.data(), frames * FChannels);
      FFramesIn += frames;
      Resample(FInFloats.data(), std::size_t(frames));
    }
    if (frames < FInBlockFrames) {
      FInputEnded = true;
      Flush();
    }
  }
  PutOut();
  return FBlockEnd > 0;
}

// Passes `frames` input frames through the filter, keeping all that comes out.
void TSoxrResampler::Resample(const float* in, std::size_t frames) {
  const double ratio = double(FOutSampleRate) / FInRate;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t room = FOutFrames + std::size_t(double(frames - done) * ratio) + 64;
    if (FOutFloats.size() < room * FChannels) FOutFloats.resize(room * FChannels);
    std::size_t taken = 0, made = 0;
    Check(soxr_process(FSoxr.get(), in + done * FChannels, frames - done, &taken,
                       FOutFloats.data() + FOutFrames * FChannels, FOutFloats.size() / FChannels - FOutFrames,
                       &made));
    done += taken;
    FOutFrames += made;
  }
}

// Takes the filter's tail: the output of the last input frames still inside it.
void TSoxrResampler::Flush() {
  for (;;) {
    const std::size_t room = FOutFrames + 4096;
    if (FOutFloats.size() < room * FChannels) FOutFloats.resize(room * FChannels);
    std::size_t made = 0;
    Check(soxr_process(FSoxr.get(), nullptr, 0, nullptr, FOutFloats.data() + FOutFrames * FChannels,
                       FOutFloats.size() / FChannels - FOutFrames, &made));
    if (made == 0) break;
    FOutFrames += made;
  }
  FFlushed = true;
}

// The frames made so far as PCM at the input's width. After the flush the output is brought
// to its exact length: what the filter gives beyond it is cut, what it lacks is silence.
void TSoxrResampler::PutOut() {
  std::int64_t frames = std::int64_t(FOutFrames);
  if (FFlushed) {
    frames = std::max<std::int64_t>(OutputFrames(FFramesIn, FInRate, FOutSampleRate) - FFramesOut, 0);
    if (FOutFloats.size() < std::size_t(frames) * FChannels) FOutFloats.resize(std::size_t(frames) * FChannels);
    std::fill(FOutFloats.begin() + std::ptrdiff_t(std::min<std::int64_t>(frames, std::int64_t(FOutFrames)) * FChannels),
              FOutFloats.begin() + std::ptrdiff_t(frames * FChannels), 0.0f);
  }
  const std::size_t samples = std::size_t(frames) * FChannels;
  if (FOutBytes.size() < samples * FBytesPerSample) FOutBytes.resize(samples * FBytesPerSample);
  FloatToPcm(FBytesPerSample, FOutFloats.data(), FOutBytes.data(), std::int32_t(samples));
  FFramesOut += frames;
  FOutFrames = 0;
  FBlockEnd = std::int32_t(samples * FBytesPerSample);
}

}  // namespace marvok
