#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/convert/FormatChecks.h"
#include "audio/convert/TBlockWorkers.h"
#include "audio/convert/TChebyshevCascade.h"
#include "audio/convert/TRateConverter.h"

namespace marvok {

// Changes the sample rate to OutSampleRate, keeping width and channels. Works in blocks of a
// fifth of a second: raising repeats frames (zero-order hold) and then low-pass filters at
// the output rate; lowering filters at the input rate and then drops frames. The filter is a
// 4-pole Chebyshev low-pass applied as four identical cascaded stages whose state carries
// across blocks. When both rates give the same block size the data passes through untouched.
//
// Where the process may use more than one processor, each channel's filter runs on a thread
// of its own (its state stays there) and the work goes in rounds of kBlocksPerRound fifths of
// a second, each taken as one block (the same values as fifth by fifth): while block k is filtered,
// block k - 1 is put out and block k + 1 laid out by whichever thread is free, the reading
// thread reads block k + 2, and block k - 1 is delivered while round k + 1 runs. With fewer
// processors than filters plus one, the reading thread filters its share of them itself. Where
// the filter threads are fewer than the channels and the processor filters two channels in one
// loop, channels 2k and 2k + 1 go through the filter together, as one. The values are the same
// as on one thread.
class TFastResampler : public TRateConverter {
public:
  static constexpr std::int32_t kMaxChannels = 8;
  // With filter threads, the fifths of a second a round takes at once.
  static constexpr std::uint32_t kBlocksPerRound = 8;
  static constexpr std::uint32_t kMaxSampleRate = MaxSampleRate;

  explicit TFastResampler(TComponent* owner = nullptr) : TRateConverter(owner) {}

  // Filter threads: -1 (the default) one per filter (a channel, or a pair of channels) where
  // the process may use more processors than there are filters, else one fewer than those
  // processors, with the reading thread taking a share; none on one processor or for small
  // blocks. 0 none (all on the reading thread); N > 0 that many (at most one per filter), the
  // reading thread filtering a share when there are fewer than filters. Read at the start of
  // a cycle.
  std::int32_t FilterThreads() const { return FFilterThreads; }
  void SetFilterThreads(std::int32_t value) { FFilterThreads = value; }
  // The filter threads of the running cycle besides the reading thread (0: the reading
  // thread filters alone).
  std::int32_t FilterThreadsOfCycle() const { return FWorkers ? FWorkers->Threads() : 0; }

  // Pairs, where the processor runs two channels in one loop (TChebyshevCascade::PairsInOneLoop,
  // at about 1.2 times the cost of one): -1 (the default) channels 2k and 2k + 1 filtered with
  // one call where there would be fewer filter threads than channels; 0 never; 1 wherever
  // possible. Read at the start of a cycle.
  std::int32_t PairChannels() const { return FPairChannels; }
  void SetPairChannels(std::int32_t value) { FPairChannels = value; }
  // True while the running cycle filters channels in pairs.
  bool PairsOfCycle() const { return FPairs; }

  // The cycle's design, for tests and benchmarks.
  std::uint32_t BufferFrames() const { return FBufferFrames; }
  const TChebyshevCascade& Filter() const { return FFilter; }

protected:
  void BeginReadInternal() override;
  void ReleaseCycle() override;
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override;

private:
  // One block on its way through the filter: how many values each channel's filter takes,
  // and how many frames come out of the block.
  struct TBlock {
    std::int32_t Frames = 0, Filtered = 0, OutFrames = 0;
    std::int32_t Map = 0;   // which frame pattern: the cycle's first block's, or the others'
  };

  void SetBlockFrames(std::uint32_t inFrames, std::uint32_t outFrames);
  void SetBufferFrames();
  // Raising the rate (frames repeated, then filtered), else lowering (filtered, then picked).
  bool Raising() const { return FOutBlockBytes > FInBlockBytes; }
  std::int32_t ChooseFilters();
  std::int32_t ChooseFilterThreads() const;
  bool ProduceBlock();
  bool ProduceBlockInRounds();
  void PostRound();
  void RunShare(std::int32_t participant);
  static std::int32_t SlotOf(std::int32_t block) { return block % kSlots; }
  bool ReadBlock(std::int32_t slot);
  void LayOutChannel(std::int32_t slot, std::int32_t channel);
  // A filter is a channel, or with pairs channels 2k and 2k + 1 (the last alone when odd).
  std::int32_t FirstChannel(std::int32_t filter) const { return FPairs ? 2 * filter : filter; }
  std::int32_t ChannelsOf(std::int32_t filter) const {
    return std::min<std::int32_t>(FPairs ? 2 : 1, FChannels - FirstChannel(filter));
  }
  void FilterOne(std::int32_t slot, std::int32_t filter);
  void PutOutChannel(std::int32_t slot, std::int32_t channel);
  void RunFilter(std::int32_t slot, std::int32_t filter);
  void LayOutAll(std::int32_t slot);
  void DeliverBlock(std::int32_t slot);
  struct TFrameMap;
  void MapFrames();
  std::int64_t MapBlock(std::int64_t acc, TFrameMap& map) const;
  void MapRuns(TFrameMap& map) const;
  void ApplyMap(const TFrameMap& map, const float* values, float* to, std::int32_t n) const;
  static std::int32_t MappedFrames(const TFrameMap& map, std::int32_t frames);
  float* StageIn(std::int32_t slot, std::int32_t channel) {
    return FStageIn[slot].data() + std::size_t(channel) * FBufferFrames;
  }
  float* StageOut(std::int32_t slot, std::int32_t channel) {
    return FStageOut[slot].data() + std::size_t(channel) * FBufferFrames;
  }
  // Per channel, its samples as bytes on the way into the filter and out of it (two rows, so
  // that a block's layout and another's output may run at once).
  std::uint8_t* ChannelBytes(std::int32_t channel, bool out) {
    return FChannelBytes.data() + (std::size_t(channel) * 2 + (out ? 1 : 0)) * FBufferFrames * FBytesPerSample;
  }

  std::atomic<std::int32_t> FFilterThreads{-1};
  std::atomic<std::int32_t> FPairChannels{-1};

  // The read cycle's state.
  std::uint16_t FBytesPerSample = 0, FFrameBytes = 0, FChannels = 0;
  std::uint32_t FInBlockFrames = 0, FOutBlockFrames = 0;
  std::int64_t FInBlockBytes = 0, FOutBlockBytes = 0;
  bool FPairs = false;
  std::int32_t FFilters = 0;   // channels, or pairs of them and a lone last one
  std::uint32_t FBufferFrames = 0;
  // Slots (one without filter threads), so that while one block is filtered the one before
  // is put out, the next laid out and the one after read: a slot's input block, its output
  // block, and per channel what enters and leaves the filter.
  static constexpr std::int32_t kSlots = 4;
  std::vector<std::uint8_t> FInBytes[kSlots], FByteBuffer[kSlots];
  std::vector<float> FStageIn[kSlots], FStageOut[kSlots];
  std::vector<std::uint8_t> FChannelBytes;
  std::int32_t FDeliveredSlot = 0;         // the block being handed out
  TBlock FBlocks[kSlots];
  bool FInFlight = false, FInputEnded = false;   // in flight: a round posted, not waited for
  // With filter threads: the round posted or to post next (it filters the block of that
  // number), the blocks read so far, and the round's slots (-1: none), fixed while the round
  // runs.
  std::int32_t FRound = 0, FBlocksRead = 0;
  std::int32_t FFilterPart = -1, FPutOutPart = -1, FLayOutPart = -1;
  std::int32_t FFilterThreadCount = 0;
  std::atomic<std::int32_t> FNextPiece{0};   // the round's next put-out (then lay-out) piece
  // The frame pattern of a full block: raising, the input frame each output frame repeats;
  // lowering, the input frames kept. The counter runs on from block to block, and a full
  // block leaves it where it found it, except the first, which starts it at 0: so there are
  // two patterns, the first block's and every other's. A short block uses the part of its
  // pattern that lies within its frames.
  struct TRun {
    std::int32_t From, To, Count;   // input frame (the first), output frame, frames
  };
  struct TFrameMap {
    std::vector<std::int32_t> Frames;
    std::vector<TRun> Runs;
  };
  TFrameMap FMaps[2];
  bool FFirstBlockRead = false;
  TChebyshevCascade FFilter;
  std::int32_t FBlockEnd = 0, FReadOffset = 0;
  std::unique_ptr<TBlockWorkers> FWorkers;   // last: its threads stop before the buffers go
};

}  // namespace marvok
