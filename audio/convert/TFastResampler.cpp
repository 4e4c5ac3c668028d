#include "audio/convert/TFastResampler.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/SampleProcs.h"
#include "audio/core/PullProcs.h"
#include "platform/base/Processors.h"

namespace marvok {
namespace {

// Moves channel c of interleaved frames of `Bytes`-byte samples into a plain row (and back).
// The sample size and, for stereo, the frame size are constants: each move is then one load
// and one store, and the compiler can vectorise the strided loop.
template <int Bytes, int Channels>
void TakeChannel(const std::uint8_t* in, std::int32_t channels, std::int32_t c, std::uint8_t* row,
                 std::int32_t n) {
  const std::size_t stride = std::size_t(Channels > 0 ? Channels : channels) * Bytes;
  in += std::size_t(c) * Bytes;
  for (std::int32_t g = 0; g < n; ++g) std::memcpy(row + std::size_t(g) * Bytes, in + std::size_t(g) * stride, Bytes);
}

template <int Bytes, int Channels>
void PutChannel(const std::uint8_t* row, std::uint8_t* out, std::int32_t channels, std::int32_t c,
                std::int32_t n) {
  const std::size_t stride = std::size_t(Channels > 0 ? Channels : channels) * Bytes;
  out += std::size_t(c) * Bytes;
  for (std::int32_t g = 0; g < n; ++g) std::memcpy(out + std::size_t(g) * stride, row + std::size_t(g) * Bytes, Bytes);
}

template <int Bytes>
void TakeChannel(const std::uint8_t* in, std::int32_t channels, std::int32_t c, std::uint8_t* row,
                 std::int32_t n) {
  if (channels == 2) TakeChannel<Bytes, 2>(in, channels, c, row, n);
  else TakeChannel<Bytes, 0>(in, channels, c, row, n);
}

template <int Bytes>
void PutChannel(const std::uint8_t* row, std::uint8_t* out, std::int32_t channels, std::int32_t c,
                std::int32_t n) {
  if (channels == 2) PutChannel<Bytes, 2>(row, out, channels, c, n);
  else PutChannel<Bytes, 0>(row, out, channels, c, n);
}

void TakeChannel(std::int32_t bytes, const std::uint8_t* in, std::int32_t channels, std::int32_t c,
                 std::uint8_t* row, std::int32_t n) {
  switch (bytes) {
    case 1: TakeChannel<1>(in, channels, c, row, n); break;
    case 2: TakeChannel<2>(in, channels, c, row, n); break;
    case 3: TakeChannel<3>(in, channels, c, row, n); break;
    default: TakeChannel<4>(in, channels, c, row, n); break;
  }
}

void PutChannel(std::int32_t bytes, const std::uint8_t* row, std::uint8_t* out, std::int32_t channels,
                std::int32_t c, std::int32_t n) {
  switch (bytes) {
    case 1: PutChannel<1>(row, out, channels, c, n); break;
    case 2: PutChannel<2>(row, out, channels, c, n); break;
    case 3: PutChannel<3>(row, out, channels, c, n); break;
    default: PutChannel<4>(row, out, channels, c, n); break;
  }
}

}  // namespace

void TFastResampler::BeginReadInternal() {
  // Each filter stage keeps one history pair per channel, in room for eight.
  const auto [bits, channels, inRate, outRate] = BeginCycle(kMaxChannels);

  FBytesPerSample = std::uint16_t(bits / 8);
  FChannels = std::uint16_t(channels);
  FFrameBytes = std::uint16_t(FBytesPerSample * FChannels);
  BytesDelivered = 0;
  SetBlockFrames(std::uint32_t(inRate) / 5, outRate / 5);
  FBlockEnd = 0;
  FReadOffset = 0;

  const std::int64_t inputSize = RequireInput().TotalBytes;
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

  SetBufferFrames();

  const std::int64_t smaller = std::min(FInBlockBytes, FOutBlockBytes);
  const std::int64_t larger = std::max(FInBlockBytes, FOutBlockBytes);
  const auto ratio = static_cast<float>(static_cast<long double>(smaller) / larger);
  const auto cutoff = static_cast<float>(ratio * 0.85L / 2);
  FFilter.Design(cutoff, FChannels);   // every filter starts at rest
  FFirstBlockRead = false;
  FInFlight = false;
  FInputEnded = false;
  const std::int32_t threads = ChooseFilters();
  if (threads > 0) {
    // The threads meet once a round: a round of one fifth of a second spent about as long
    // handing work over as filtering. Several blocks in one give the same values (the counter
    // runs on across blocks, each filter runs in order), and the same length.
    SetBlockFrames(FInBlockFrames * kBlocksPerRound, FOutBlockFrames * kBlocksPerRound);
    SetBufferFrames();
  }
  FChannelBytes.assign(2 * std::size_t(FChannels) * FBufferFrames * FBytesPerSample, 0);
  MapFrames();
  FRound = 0;
  FBlocksRead = 0;
  for (std::int32_t slot = 0; slot < (threads > 0 ? kSlots : 1); ++slot) {
    FInBytes[slot].assign(std::size_t(FInBlockBytes), 0);
    FByteBuffer[slot].assign(std::size_t(FFrameBytes) * FBufferFrames, 0);
    FStageIn[slot].assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
    FStageOut[slot].assign(std::size_t(FChannels) * FBufferFrames, 0.0f);
  }
  FFilterThreadCount = threads;
  if (threads > 0)
    FWorkers = std::make_unique<TBlockWorkers>(
        threads, threads + 1, [this](std::int32_t p) { RunShare(p); }, true);
}

// Threads pay once a block has some thousands of values per channel (a fifth of a second at
// 8000 Hz and above): each filter's recursion is one thread's work, and the reading thread's
// own share (reading, the rest of the chain, the conversions no filter thread took) overlaps
// with it; a lone channel gains too (its conversions and the chain leave the filter's way).
// With no processor to spare beyond one per filter, one thread fewer is started and the
// reading thread filters the rest itself: three busy threads on two processors ran the two
// filters one after the other. A stereo pair in one loop takes one thread, on two processors
// too, and the reading thread has the other to itself.
std::int32_t TFastResampler::ChooseFilterThreads() const {  // for FFilters filters
  const std::int32_t setting = FFilterThreads;
  if (setting >= 0) return std::min<std::int32_t>(setting, FFilters);
  const std::int32_t processors = UsableProcessors();
  if (processors < 2 || FBufferFrames < 1600) return 0;
  return processors > FFilters ? FFilters : processors - 1;
}

// Whether channels go in pairs, and the filter threads. A pair in one loop costs about 1.2
// channels. Where every channel has a filter thread of its own, two threads filter a stereo
// pair sooner than one; with fewer, the reading thread filters a share beside the rest of the
// chain (or a thread filters two channels in turn), and pairs leave it free: a stereo 48 kHz
// input went to 44.1 kHz in half the time on two processors, and took a tenth longer paired on
// fifteen.
std::int32_t TFastResampler::ChooseFilters() {
  FPairs = false;
  FFilters = FChannels;
  const std::int32_t threads = ChooseFilterThreads();
  const std::int32_t pairing = FPairChannels;
  const bool each = threads >= FChannels;   // every channel on a thread of its own
  if (FChannels < 2 || !TChebyshevCascade::PairsInOneLoop() || pairing == 0 || (pairing < 0 && each))
    return threads;
  FPairs = true;
  FFilters = (FChannels + 1) / 2;
  return ChooseFilterThreads();
}

// Runs the repeat or pick counter over a full block twice, once from 0 for the cycle's first
// block and once from where that block leaves it, for every later block: a full block brings
// the counter back to where it started (it moves by a multiple of the input block, within a
// range as wide as one), so from the second block on the output keeps the exact rate.
void TFastResampler::MapFrames() {
  const std::int64_t carried = MapBlock(0, FMaps[0]);
  [[maybe_unused]] const std::int64_t after = MapBlock(carried, FMaps[1]);
  assert(after == carried);
  for (TFrameMap& map : FMaps) MapRuns(map);
}

// One full block's pattern from the counter at `acc`; returns the counter at the block's end.
std::int64_t TFastResampler::MapBlock(std::int64_t acc, TFrameMap& map) const {
  const std::int64_t inBlock = FInBlockBytes, outBlock = FOutBlockBytes;
  const auto frames = std::int32_t(FInBlockFrames);
  map.Frames.clear();
  map.Frames.reserve(FBufferFrames);
  if (outBlock > inBlock) {
    for (std::int32_t i = 0; i < frames;) {
      acc -= inBlock;
      map.Frames.push_back(i);
      if (acc < 0) {
        ++i;
        acc += outBlock;
      }
    }
  } else {
    for (std::int32_t g = 0; g < frames; ++g) {
      acc -= outBlock;
      if (acc < 0) {
        map.Frames.push_back(g);
        acc += inBlock;
      }
    }
  }
  return acc;
}

// The pattern as runs: raising, consecutive output frames that repeat one input frame;
// lowering, consecutive kept frames. Whole runs move at once.
void TFastResampler::MapRuns(TFrameMap& map) const {
  map.Runs.clear();
  const bool raising = Raising();
  const auto& frames = map.Frames;
  for (std::int32_t at = 0; at < std::int32_t(frames.size());) {
    const std::int32_t from = frames[std::size_t(at)];
    std::int32_t count = 1;
    while (at + count < std::int32_t(frames.size()) &&
           frames[std::size_t(at + count)] == from + (raising ? 0 : count))
      ++count;
    map.Runs.push_back({from, at, count});
    at += count;
  }
}

// The first `n` mapped frames of `values` into `to`: repeated (raising) or picked (lowering).
void TFastResampler::ApplyMap(const TFrameMap& map, const float* values, float* to, std::int32_t n) const {
  const bool raising = Raising();
  for (const TRun& run : map.Runs) {
    if (run.To >= n) break;
    const std::int32_t count = std::min(run.Count, n - run.To);
    if (raising)
      std::fill_n(to + run.To, count, values[run.From]);
    else
      std::memcpy(to + run.To, values + run.From, sizeof(float) * std::size_t(count));
  }
}

// How many output frames a block of `frames` input frames gives: those mapped to its frames.
std::int32_t TFastResampler::MappedFrames(const TFrameMap& map, std::int32_t frames) {
  return std::int32_t(std::lower_bound(map.Frames.begin(), map.Frames.end(), frames) - map.Frames.begin());
}

void TFastResampler::ReleaseCycle() {
  FWorkers.reset();   // a round still in flight ends first
  FChannelBytes = {};
  for (std::int32_t slot = 0; slot < kSlots; ++slot) {
    FInBytes[slot] = {};
    FByteBuffer[slot] = {};
    FStageIn[slot] = {};
    FStageOut[slot] = {};
  }
  for (TFrameMap& map : FMaps) map = {};
  FFilter.Release();
  FPairs = false;
  FFilters = 0;
  FBufferFrames = 0;
  FBlockEnd = 0;
  FReadOffset = 0;
  FInFlight = false;
}

void TFastResampler::SetBlockFrames(std::uint32_t inFrames, std::uint32_t outFrames) {
  FInBlockFrames = inFrames;
  FOutBlockFrames = outFrames;
  FInBlockBytes = std::int64_t(FFrameBytes) * FInBlockFrames;
  FOutBlockBytes = std::int64_t(FFrameBytes) * FOutBlockFrames;
}

// Raising, the buffer holds a block's frames repeated up to the output block.
void TFastResampler::SetBufferFrames() {
  if (FInBlockFrames < FOutBlockFrames) {
    std::uint32_t m = 2;
    while (std::uint64_t(FInBlockFrames) * m < FOutBlockFrames) ++m;
    FBufferFrames = FInBlockFrames * m;
  } else {
    FBufferFrames = FInBlockFrames;
  }
}

void TFastResampler::ReadInternal(std::uint8_t*& data, std::int32_t& bytes) {
  if (PassOn(data, bytes)) return;
  if (!Busy) throw EAuException("The Stream is not opened");
  const bool produced = FReadOffset < FBlockEnd || (FWorkers ? ProduceBlockInRounds() : ProduceBlock());
  if (!produced) {
    data = nullptr;
    bytes = 0;
    return;
  }
  bytes = std::min(bytes, FBlockEnd - FReadOffset);
  data = FByteBuffer[FDeliveredSlot].data() + FReadOffset;
  FReadOffset += bytes;
}

// Reads, converts and resamples the next input block into the byte buffer; false at the end.
bool TFastResampler::ProduceBlock() {
  FReadOffset = 0;
  FBlockEnd = 0;
  if (!ReadBlock(0)) return false;
  for (std::int32_t f = 0; f < FFilters; ++f) RunFilter(0, f);
  DeliverBlock(0);
  return true;
}

// The same with filter threads, in rounds. Round r: the filter threads (and the reading
// thread, when it takes a share) filter block r, each its channels, and between them put out
// block r - 1 and lay out block r + 1 (whoever is free takes the next piece), while the
// reading thread also reads block r + 2. Round r + 1 starts as soon as round r ends, so the
// filter threads work on while the rest of the chain takes block r - 1. The reading thread
// and the filter threads then weigh about the same, on two processors as on many.
bool TFastResampler::ProduceBlockInRounds() {
  FReadOffset = 0;
  FBlockEnd = 0;
  if (!FInFlight) {
    if (FRound > 0 || !ReadBlock(SlotOf(0))) return false;   // all out, or nothing in
    FBlocksRead = 1;
    LayOutAll(SlotOf(0));
    if (ReadBlock(SlotOf(1))) FBlocksRead = 2;
    PostRound();
  }
  while (FInFlight) {
    const std::int32_t r = FRound;
    try {
      if (FBlocksRead == r + 2 && ReadBlock(SlotOf(r + 2))) ++FBlocksRead;
      FWorkers->RunCallerShare();
    } catch (...) {
      FInFlight = false;
      FWorkers->Wait();   // the round ends before the error goes up
      throw;
    }
    FInFlight = false;
    FWorkers->Wait();
    const std::int32_t done = FPutOutPart;
    FRound = r + 1;
    if (FRound - 1 < FBlocksRead) PostRound();
    if (done >= 0) {
      DeliverBlock(done);
      return true;
    }
  }
  return false;
}

// Starts round FRound with what it has to do.
void TFastResampler::PostRound() {
  const std::int32_t r = FRound;
  FFilterPart = r < FBlocksRead ? SlotOf(r) : -1;
  FPutOutPart = r >= 1 ? SlotOf(r - 1) : -1;
  FLayOutPart = r + 1 < FBlocksRead ? SlotOf(r + 1) : -1;
  FNextPiece.store(0, std::memory_order_relaxed);
  FWorkers->Post();
  FInFlight = true;
}

// One participant's part of a round (see ProduceBlockInRounds); the reading thread is the last.
// The pieces of the other blocks have rows of their own, so any thread may take any of them.
void TFastResampler::RunShare(std::int32_t participant) {
  // The count kept aside: EndRead resets FWorkers while a round may still run.
  const std::int32_t participants = FFilterThreadCount + 1;
  if (FFilterPart >= 0)
    for (std::int32_t f = participant; f < FFilters; f += participants) FilterOne(FFilterPart, f);
  for (std::int32_t piece; (piece = FNextPiece.fetch_add(1, std::memory_order_relaxed)) < 2 * FChannels;) {
    if (piece < FChannels) {
      if (FPutOutPart >= 0) PutOutChannel(FPutOutPart, piece);
    } else if (FLayOutPart >= 0) {
      LayOutChannel(FLayOutPart, piece - FChannels);
    }
  }
}

// Reads the next input block into `slot`, as it comes.
bool TFastResampler::ReadBlock(std::int32_t slot) {
  if (FInputEnded) return false;
  bool end = false;
  const std::int32_t n = FillFromInput(RequireInput(), FInBytes[slot].data(),
                                       static_cast<std::int32_t>(FInBlockBytes), end);
  if (n == 0) {
    FInputEnded = true;
    return false;
  }
  const std::int32_t frames = n / FFrameBytes;   // a trailing part of a frame takes no part
  TBlock& block = FBlocks[slot];
  block.Frames = frames;
  block.Map = FFirstBlockRead ? 1 : 0;
  FFirstBlockRead = true;
  const std::int32_t mapped = MappedFrames(FMaps[block.Map], frames);
  block.Filtered = Raising() ? mapped : frames;
  block.OutFrames = mapped;
  return true;
}

// One channel of the block in `slot` as the filter takes it, as floats: raising the rate, each
// output frame repeats its input frame (zero-order hold); lowering, the frames as they are.
void TFastResampler::LayOutChannel(std::int32_t slot, std::int32_t channel) {
  const TBlock& block = FBlocks[slot];
  std::uint8_t* row = ChannelBytes(channel, false);
  TakeChannel(FBytesPerSample, FInBytes[slot].data(), FChannels, channel, row, block.Frames);
  float* x = StageIn(slot, channel);
  if (Raising()) {
    float* values = StageOut(slot, channel);   // free until the filter writes it
    PcmToFloat(FBytesPerSample, row, values, block.Frames);
    ApplyMap(FMaps[block.Map], values, x, block.Filtered);
  } else {
    PcmToFloat(FBytesPerSample, row, x, block.Frames);
  }
}

// One filter's channels of the block in `slot` through it.
void TFastResampler::FilterOne(std::int32_t slot, std::int32_t filter) {
  const std::int32_t c = FirstChannel(filter), frames = FBlocks[slot].Filtered;
  if (ChannelsOf(filter) == 2)
    FFilter.Filter(c, c + 1, StageIn(slot, c), StageIn(slot, c + 1), StageOut(slot, c),
                   StageOut(slot, c + 1), frames);
  else
    FFilter.Filter(c, StageIn(slot, c), StageOut(slot, c), frames);
}

// One filtered channel of the block in `slot` into the block's output bytes at the input's
// width (lowering, only the frames kept).
void TFastResampler::PutOutChannel(std::int32_t slot, std::int32_t channel) {
  const TBlock& block = FBlocks[slot];
  float* y = StageOut(slot, channel);
  if (!Raising()) {
    float* kept = StageIn(slot, channel);   // free once filtered
    ApplyMap(FMaps[block.Map], y, kept, block.OutFrames);
    y = kept;
  }
  std::uint8_t* row = ChannelBytes(channel, true);
  FloatToPcm(FBytesPerSample, y, row, block.OutFrames);
  PutChannel(FBytesPerSample, row, FByteBuffer[slot].data(), FChannels, channel, block.OutFrames);
}

// One filter's part of a block on the reading thread alone: laid out, filtered, put out.
void TFastResampler::RunFilter(std::int32_t slot, std::int32_t filter) {
  const std::int32_t first = FirstChannel(filter), end = first + ChannelsOf(filter);
  for (std::int32_t c = first; c < end; ++c) LayOutChannel(slot, c);
  FilterOne(slot, filter);
  for (std::int32_t c = first; c < end; ++c) PutOutChannel(slot, c);
}

void TFastResampler::LayOutAll(std::int32_t slot) {
  for (std::int32_t c = 0; c < FChannels; ++c) LayOutChannel(slot, c);
}

// Hands out the output bytes of the block in `slot`.
void TFastResampler::DeliverBlock(std::int32_t slot) {
  FDeliveredSlot = slot;
  FBlockEnd = FFrameBytes * FBlocks[slot].OutFrames;
}

}  // namespace marvok
