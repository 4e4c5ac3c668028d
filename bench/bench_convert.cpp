// Throughput of the sample procedures (samples per second), of one resampler block and of one
// converter block (input frames per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/convert/SampleProcs.h"
#include "audio/convert/TAudioConverter.h"
#include "audio/convert/TBlockWorkers.h"
#include "audio/convert/TBlockWorkers.h"
#include "audio/convert/TFastResampler.h"
#include "ground/LittleEndian.h"
#include "tests/support/PlainInput.h"

namespace marvok {
namespace {

constexpr std::int32_t kSamples = 16384;

// The fixed seed gives the same bytes on each run, so figures from two runs compare like with
// like.
std::vector<std::uint8_t> RandomBytes(std::size_t n) {
  std::mt19937 rng(42);
  std::vector<std::uint8_t> b(n);
  for (auto& x : b) x = std::uint8_t(rng());
  return b;
}

// The two tones together peak at 0.8, which leaves four standard deviations of noise below full
// scale. The seed is fixed, so equal lengths give equal data.
std::vector<float> MusicFloats(std::size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> f(n);
  for (std::size_t i = 0; i < n; ++i)
    f[i] = 0.5f * std::sin(0.031f * float(i)) + 0.3f * std::sin(0.57f * float(i)) + noise(rng);
  return f;
}

// Bytes is the width of one input sample and sizes the source buffer: for Pcm24ToFloat that is
// 16384 * 3 = 49152 bytes.
template <void (*Proc)(const std::uint8_t*, float*, std::int32_t), int Bytes>
void BM_PcmToFloat(benchmark::State& state) {
  const auto in = RandomBytes(std::size_t(kSamples) * Bytes);
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    Proc(in.data(), out.data(), kSamples);
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the output memory is read, so the stores can't be dropped as dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_PcmToFloat<Pcm8ToFloat, 1>)->Name("Pcm8ToFloat");
BENCHMARK(BM_PcmToFloat<Pcm16ToFloat, 2>)->Name("Pcm16ToFloat");
BENCHMARK(BM_PcmToFloat<Pcm24ToFloat, 3>)->Name("Pcm24ToFloat");
BENCHMARK(BM_PcmToFloat<Pcm32ToFloat, 4>)->Name("Pcm32ToFloat");

// Separate from BM_FloatToPcm because the input here is const, while that template takes
// procedures with a writable float pointer.
void BM_FloatToPcm8(benchmark::State& state) {
  const auto in = MusicFloats(kSamples);
  std::vector<std::uint8_t> out(kSamples);
  for (auto _ : state) {
    FloatToPcm8(in.data(), out.data(), kSamples);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_FloatToPcm8)->Name("FloatToPcm8");

// Bytes is the width of one output sample. The source is writable and is not rebuilt between
// iterations, so the timing holds the conversion and no copying.
template <void (*Proc)(float*, std::uint8_t*, std::int32_t), int Bytes>
void BM_FloatToPcm(benchmark::State& state) {
  auto in = MusicFloats(kSamples);
  std::vector<std::uint8_t> out(std::size_t(kSamples) * Bytes);
  for (auto _ : state) {
    Proc(in.data(), out.data(), kSamples);   // the clamp pass leaves these values alone
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_FloatToPcm<FloatToPcm16, 2>)->Name("FloatToPcm16");
BENCHMARK(BM_FloatToPcm<FloatToPcm24, 3>)->Name("FloatToPcm24");
BENCHMARK(BM_FloatToPcm<FloatToPcm32, 4>)->Name("FloatToPcm32");

// Bytes is the width of the floating-point input, 4 or 8, and selects how the source image is
// written below.
template <void (*Proc)(std::uint8_t*, std::int32_t), int Bytes>
void BM_InPlace(benchmark::State& state) {
  const auto music = MusicFloats(kSamples);
  std::vector<std::uint8_t> fresh(std::size_t(kSamples) * Bytes), work(fresh.size());
  for (std::int32_t i = 0; i < kSamples; ++i) {
    if (Bytes == 4) le::PutF32(&fresh[std::size_t(i) * 4], music[std::size_t(i)]);
    else le::PutF64(&fresh[std::size_t(i) * 8], music[std::size_t(i)]);
  }
  for (auto _ : state) {
    // The procedure overwrites its own input, so each pass needs a fresh copy or it would convert
    // integers as if they were floats. The sizes match, so the assignment reuses the buffer, but
    // the copy itself is timed.
    work = fresh;
    // The length goes in as bytes, not samples: 65536 for 32-bit floats and 131072 for 64-bit
    // ones.
    Proc(work.data(), std::int32_t(work.size()));
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_InPlace<Float32ToPcm32InPlace, 4>)->Name("Float32ToPcm32InPlace");
BENCHMARK(BM_InPlace<Float64ToPcm32InPlace, 8>)->Name("Float64ToPcm32InPlace");

void BM_StereoToMono(benchmark::State& state) {
  const auto music = MusicFloats(2 * kSamples);
  std::vector<float> work(music.size());
  for (auto _ : state) {
    // Restores the stereo data that the in-place mix has overwritten; this copy is part of the
    // measured time.
    std::copy(music.begin(), music.end(), work.begin());
    StereoToMono(work.data(), kSamples);
    benchmark::DoNotOptimize(work.data());
  }
  // Counts input samples, two for each of the 16384 frames.
  state.SetItemsProcessed(state.iterations() * 2 * kSamples);
}
BENCHMARK(BM_StereoToMono)->Name("StereoToMono");

void BM_MonoToStereo(benchmark::State& state) {
  // The buffer has room for the doubled output, since the expansion happens in place. All samples
  // are equal, and there is no refill between passes.
  std::vector<float> work(2 * kSamples, 0.25f);
  for (auto _ : state) {
    MonoToStereo(work.data(), kSamples);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_MonoToStereo)->Name("MonoToStereo");

void BM_DotAccumulate(benchmark::State& state) {
  // The last window starts at sample 16383 and reads five floats, up to index 16387, so at least
  // four extra samples are needed past kSamples.
  const auto x = MusicFloats(kSamples + 8);
  const float c[5] = {0.032f, 0.128f, 0.192f, 0.128f, 0.032f};
  for (auto _ : state) {
    float acc = 0;
    for (std::int32_t j = 0; j < kSamples; ++j) DotAccumulate(x.data() + j, c, acc, 5);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);   // 5-term sums
}
BENCHMARK(BM_DotAccumulate)->Name("DotAccumulate/5");

// Serves the same music-like PCM over and over, never ending.
class TEndlessInput : public test::TPlainInput {
public:
  TEndlessInput(int bits, int channels, int rate) : FBits(bits), FChannels(channels), FRate(rate) {
    // Prepares one second of interleaved audio up front, so reads do no synthesis: 48000 Hz 16-bit
    // stereo takes 96000 samples, or 192000 bytes.
    const auto f = MusicFloats(std::size_t(rate) * std::size_t(channels));
    FData.resize(f.size() * std::size_t(bits / 8));
    auto work = f;
    FloatToPcm(bits / 8, work.data(), FData.data(), std::int32_t(f.size()));
  }
  int GetBitsPerSample() override { return FBits; }
  int GetChannels() override { return FChannels; }
  int GetSampleRate() override { return FRate; }

protected:
  void BeginReadInternal() override {
    Busy = true;
    TotalBytes = -1;
    FPos = 0;
  }
  void EndReadInternal() override { Busy = false; }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    // Wrapping happens only at the start of a read, and a read is cut short at the end of the
    // buffer, so the returned block is always contiguous. At 44100 Hz 16-bit stereo the buffer is
    // 176400 bytes: ten reads of 16384 are full, the eleventh gets 12560, and the next starts
    // over. The caller gets a pointer into FData, not a copy.
    if (FPos >= FData.size()) FPos = 0;
    bytes = std::int32_t(std::min<std::size_t>(std::size_t(bytes), FData.size() - FPos));
    data = FData.data() + FPos;
    FPos += std::size_t(bytes);
  }

private:
  int FBits, FChannels, FRate;
  std::vector<std::uint8_t> FData;
  std::size_t FPos = 0;
};

// Args: input rate, output rate, channels, filter threads (-1 as the processors allow, 0 the
// reading thread alone), pairs (1 channels 2k, 2k + 1 filtered in one call where the processor
// runs them in one loop, 0 each alone). One iteration is one read of the output (a block, or
// with filter threads a round); real time, since the filter threads' work is not this thread's.
void BM_ResamplerBlock(benchmark::State& state) {
  const int inRate = int(state.range(0)), outRate = int(state.range(1));
  const int channels = int(state.range(2));
  TEndlessInput input(16, channels, inRate);
  TFastResampler rs;
  rs.SetInput(&input);
  rs.SetOutSampleRate(std::uint32_t(outRate));
  rs.SetFilterThreads(std::int32_t(state.range(3)));
  rs.SetPairChannels(std::int32_t(state.range(4)));
  rs.BeginRead();
  std::int64_t outFrames = 0;
  for (auto _ : state) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 1 << 20;
    rs.ReadData(data, bytes);
    benchmark::DoNotOptimize(data);
    outFrames += bytes / (2 * channels);
  }
  state.SetLabel(std::to_string(rs.FilterThreadsOfCycle()) + " threads" +
                 (rs.PairsOfCycle() ? ", pairs" : ""));
  rs.EndRead();
  state.SetItemsProcessed(outFrames * inRate / outRate);   // input frames
}
BENCHMARK(BM_ResamplerBlock)
    ->Args({48000, 44100, 2, 0, 0})
    ->Args({48000, 44100, 2, 0, 1})
    ->Args({48000, 44100, 2, -1, 0})
    ->Args({48000, 44100, 2, -1, 1})
    ->Args({48000, 44100, 2, 1, 0})
    ->Args({48000, 44100, 2, 1, 1})
    ->Args({22050, 44100, 2, 0, 1})
    ->Args({22050, 44100, 2, -1, 0})
    ->Args({22050, 44100, 2, -1, 1})
    ->Args({8000, 44100, 1, 0, 1})
    ->Args({8000, 44100, 1, -1, 1})
    ->Args({48000, 44100, 1, 0, 1})
    ->Args({48000, 44100, 1, -1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// One channel through the cascade, one 8820-frame block at a time (input samples per second).
// Arg: cutoff in ten-thousandths (3907 for 48k->44.1k, 2500 for 22.05k->44.1k, 907 for
// 8k->44.1k).
void BM_CascadeBlock(benchmark::State& state) {
  // A fifth of a second at 44100 Hz.
  const std::int32_t frames = 8820;
  const auto in = MusicFloats(std::size_t(frames));
  std::vector<float> out(in.size());
  TChebyshevCascade cascade;
  // Benchmark arguments are integers, so the cutoff is scaled back here: 3907 becomes 0.3907.
  cascade.Design(float(state.range(0)) * 1e-4f, 1);
  for (auto _ : state) {
    cascade.Filter(0, in.data(), out.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_CascadeBlock)->Arg(3907)->Arg(2500)->Arg(907)->Unit(benchmark::kMicrosecond);

// Two channels through the cascade, one 8820-frame block each at a time (input samples of
// both per second). Args: cutoff as above; 0 a call for each channel, 1 the call for the pair
// (one loop where the processor has AVX-512, else the same two calls).
void BM_CascadePair(benchmark::State& state) {
  const std::int32_t frames = 8820;
  const auto inA = MusicFloats(std::size_t(frames));
  std::vector<float> inB(inA.rbegin(), inA.rend());
  std::vector<float> outA(inA.size()), outB(inB.size());
  TChebyshevCascade cascade;
  cascade.Design(float(state.range(0)) * 1e-4f, 2);
  const bool paired = state.range(1) != 0;
  for (auto _ : state) {
    if (paired) {
      cascade.Filter(0, 1, inA.data(), inB.data(), outA.data(), outB.data(), frames);
    } else {
      cascade.Filter(0, inA.data(), outA.data(), frames);
      cascade.Filter(1, inB.data(), outB.data(), frames);
    }
    benchmark::DoNotOptimize(outA.data());
    benchmark::DoNotOptimize(outB.data());
  }
  state.SetItemsProcessed(state.iterations() * frames * 2);
  state.SetLabel(paired && TChebyshevCascade::PairsInOneLoop() ? "one loop" : "two calls");
}
BENCHMARK(BM_CascadePair)
    ->Args({3907, 0})
    ->Args({3907, 1})
    ->Args({2500, 0})
    ->Args({2500, 1})
    ->Args({907, 0})
    ->Args({907, 1})
    ->Unit(benchmark::kMicrosecond);

// Args: output bits, output channels; the input is 44100 Hz 16-bit stereo, one 16384-byte read.
void BM_ConverterBlock(benchmark::State& state) {
  TEndlessInput input(16, 2, 44100);
  TAudioConverter conv;
  conv.SetInput(&input);
  conv.SetOutBitsPerSample(std::int32_t(state.range(0)));
  conv.SetOutChannels(std::int32_t(state.range(1)));
  // The output format is set before reading begins. This start-up lies outside the timed loop.
  conv.BeginRead();
  std::int64_t frames = 0;
  for (auto _ : state) {
    std::uint8_t* data = nullptr;
    std::int32_t bytes = 16384;
    conv.ReadData(data, bytes);
    benchmark::DoNotOptimize(data);
    // Divides the delivered bytes by the output frame size: 24-bit stereo is 24 / 8 * 2 = 6 bytes.
    // No rate is set on the converter, so output frames stand for input frames.
    frames += bytes / (state.range(0) / 8 * state.range(1));
  }
  conv.EndRead();
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ConverterBlock)->Args({8, 1})->Args({16, 1})->Args({24, 2});

// A round handed to two threads and back with no work in it: what each round of the resampler's
// filter threads costs beyond the filtering (a round is 1.6 s of sound).
void BM_WorkerRound(benchmark::State& state) {
  TBlockWorkers workers(2, 3, [](std::int32_t) {}, true);
  for (auto _ : state) {
    workers.Post();
    workers.RunCallerShare();
    workers.Wait();
  }
}
BENCHMARK(BM_WorkerRound)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace marvok

BENCHMARK_MAIN();
