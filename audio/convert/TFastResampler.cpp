#include "audio/convert/TFastResampler.h"

#include <algorithm>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"
#include "audio/core/PullProcs.h"
#include "platform/base/Processors.h"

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
  FInBytes.assign(std::size_t(FInBlockBytes), 0);
  FByteBuffer.assign(std::size_t(FFrameBytes) * FBufferFrames, 0);
  FFloatBuffer.assign(std::size_t(FChannels) * FBufferFrames, 0.0f);

  const std::int64_t smaller = std::min(FInBlockBytes, FOutBlockBytes);
  const std::int64_t larger = std::max(FInBlockBytes, FOutBlockBytes);
  const auto ratio = static_cast<float>(static_cast<long double>(smaller) / larger);
  const auto cutoff = static_cast<float>(ratio * 0.85L / 2);
  FFilter.Design(cutoff, FChannels);   // every filter starts at rest
  MapFrames();
  FInFlight = false;
  FInputEnded = false;
  FFilterSlot = 0;
  const std::int32_t threads = ChooseFilterThreads();
  for (std::int32_t slot = 0; slot < (threads > 0 ? 2 : 1); ++slot) {
    FFloatIn[slot].assign(std::size_t(FChannels) * FInBlockFrames, 0.0f);
    FStageIn[slot].assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
    FStageOut[slot].assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
  }
  if (threads > 0)
    FWorkers = std::make_unique<TBlockWorkers>(
        threads, FChannels, [this](std::int32_t c) { FilterChannel(c); }, threads < FChannels);
}

// Threads pay once a block has some thousands of values per channel (a fifth of a second at
// 8000 Hz and above) and there are two channels or more: each channel's recursion is one
// thread's work, and the reading thread's own share (conversions, the rest of the chain)
// overlaps with it. A lone channel gains nothing: the reading thread would mostly wait for
// its worker, and the hand-over costs what the overlap gives. With no processor to spare
// beyond one per channel, one thread fewer is started and the reading thread filters the
// rest itself: three busy threads on two processors ran the two filters one after the other.
std::int32_t TFastResampler::ChooseFilterThreads() const {
  const std::int32_t setting = FFilterThreads;
  if (setting >= 0) return std::min<std::int32_t>(setting, FChannels);
  const std::int32_t processors = UsableProcessors();
  if (processors < 2 || FChannels < 2 || FBufferFrames < 1600) return 0;
  return processors > FChannels ? FChannels : processors - 1;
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
  FWorkers.reset();   // a round still in flight ends first
  FInBytes = {};
  FByteBuffer = {};
  FFloatBuffer = {};
  for (std::int32_t slot = 0; slot < 2; ++slot) {
    FFloatIn[slot] = {};
    FStageIn[slot] = {};
    FStageOut[slot] = {};
  }
  FFrameMap = {};
  FFilter.Release();
  FBufferFrames = 0;
  FBlockEnd = 0;
  FReadOffset = 0;
  FInFlight = false;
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
  if (FReadOffset >= FBlockEnd && !(FWorkers ? ProduceBlockAhead() : ProduceBlock())) {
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
  if (!ReadBlock(0)) return false;
  for (std::int32_t c = 0; c < FChannels; ++c) LayOutChannel(0, c);
  RunStages(0);
  DeliverBlock(0);
  return true;
}

// The same with the filter on the worker threads, one block ahead: the next block is read
// while this one is filtered, and this one is delivered while the next is filtered.
bool TFastResampler::ProduceBlockAhead() {
  FReadOffset = 0;
  FBlockEnd = 0;
  if (!FInFlight) {
    if (!ReadBlock(FFilterSlot)) return false;
    FWorkers->Post();
    FInFlight = true;
  }
  const std::int32_t current = FFilterSlot, next = 1 - current;
  const bool more = ReadBlock(next);
  FWorkers->RunCallerShare();
  FWorkers->Wait();
  FInFlight = false;
  if (more) {
    FFilterSlot = next;
    FWorkers->Post();
    FInFlight = true;
  }
  DeliverBlock(current);
  return true;
}

// Reads the next input block into `slot`, as floats.
bool TFastResampler::ReadBlock(std::int32_t slot) {
  if (FInputEnded) return false;
  bool end = false;
  const std::int32_t n = FillFromInput(RequireInput(), FInBytes.data(),
                                       static_cast<std::int32_t>(FInBlockBytes), end);
  if (n == 0) {
    FInputEnded = true;
    return false;
  }
  const std::int32_t samples = n / FBytesPerSample;
  const std::int32_t frames = n / FFrameBytes;   // a trailing part of a frame takes no part
  PcmToFloat(FBytesPerSample, FInBytes.data(), FFloatIn[slot].data(), samples);
  TBlock& block = FBlocks[slot];
  block.Frames = frames;
  if (FOutBlockBytes > FInBlockBytes) {
    block.Filtered = MappedFrames(frames);
    block.OutFrames = block.Filtered;
  } else {
    block.Filtered = frames;
    block.OutFrames = MappedFrames(frames);
  }
  return true;
}

// One channel of the block in `slot`, as the filter takes it: raising the rate, each output
// frame repeats its input frame (zero-order hold); lowering, the frames as they are.
void TFastResampler::LayOutChannel(std::int32_t slot, std::int32_t channel) {
  const std::int32_t channels = FChannels;
  const float* in = FFloatIn[slot].data();
  const TBlock& block = FBlocks[slot];
  float* x = StageIn(slot, channel);
  if (FOutBlockBytes > FInBlockBytes) {
    const std::int32_t* source = FFrameMap.data();
    for (std::int32_t j = 0; j < block.Filtered; ++j) x[j] = in[source[j] * channels + channel];
  } else {
    TakeChannel(in, channels, channel, x, block.Frames);
  }
}

// One channel at a time: two in one loop need more registers than there are and run slower
// than one after the other.
void TFastResampler::RunStages(std::int32_t slot) {
  const std::int32_t frames = FBlocks[slot].Filtered;
  for (std::int32_t c = 0; c < FChannels; ++c)
    FFilter.Filter(c, StageIn(slot, c), StageOut(slot, c), frames);
}

// One channel of the block in flight, on its worker thread.
void TFastResampler::FilterChannel(std::int32_t channel) {
  const std::int32_t slot = FFilterSlot;
  LayOutChannel(slot, channel);
  FFilter.Filter(channel, StageIn(slot, channel), StageOut(slot, channel), FBlocks[slot].Filtered);
}

// Interleaves the filtered block in `slot` (lowering, only the frames kept) into the byte
// buffer at the input's width.
void TFastResampler::DeliverBlock(std::int32_t slot) {
  const std::int32_t channels = FChannels;
  const TBlock& block = FBlocks[slot];
  float* out = FFloatBuffer.data();
  if (FOutBlockBytes > FInBlockBytes) {
    for (std::int32_t c = 0; c < channels; ++c) PutChannel(StageOut(slot, c), out, channels, c, block.OutFrames);
  } else {
    const std::int32_t* kept = FFrameMap.data();
    for (std::int32_t c = 0; c < channels; ++c) {
      const float* y = StageOut(slot, c);
      for (std::int32_t p = 0; p < block.OutFrames; ++p) out[p * channels + c] = y[kept[p]];
    }
  }
  FloatToPcm(FBytesPerSample, out, FByteBuffer.data(), block.OutFrames * channels);
  FBlockEnd = FBytesPerSample * block.OutFrames * channels;
}

}  // namespace marvok
