// Pipeline core: the round trip of one empty run, the output loop's throughput, and the
// block copy against memcpy.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "audio/core/CopyBlock.h"
#include "audio/core/PullProcs.h"
#include "audio/core/TAuOutput.h"
#include "platform/base/UiCalls.h"
#include "tests/support/PlainInput.h"

namespace marvok {
namespace {

constexpr std::int32_t kBlock = 16384;

// Hands out `Length` bytes from one preallocated block, as fast as an input can.
class TNullInput : public test::TPlainInput {
public:
  std::int64_t Length = 0;
  int GetBitsPerSample() override { return 16; }
  int GetChannels() override { return 2; }
  int GetSampleRate() override { return 44100; }

protected:
  void BeginReadInternal() override {
    Busy = true;
    BytesDelivered = 0;
    TotalBytes = Length;
  }
  void EndReadInternal() override { Busy = false; }
  void ReadInternal(std::uint8_t*& data, std::int32_t& bytes) override {
    const std::int64_t left = Length - BytesDelivered;
    bytes = std::int32_t(std::min<std::int64_t>(bytes, left));
    data = FBlock.data();
  }

private:
  std::vector<std::uint8_t> FBlock = std::vector<std::uint8_t>(kBlock);
};

// Pulls blocks and drops them after the copy every output makes.
class TNullSink : public TAuOutput {
public:
  ~TNullSink() override { BeforeDestruction(); }
  bool OutputStep(bool abort) override {
    if (abort) return false;
    return ReadFromInput(*Input(), FBlock.data(), kBlock) > 0;
  }
  void PrepareOutput() override { Input()->BeginRead(); }
  void FinishOutput() override { Input()->EndRead(); }

private:
  std::vector<std::uint8_t> FBlock = std::vector<std::uint8_t>(kBlock);
};

// Run until OnDone has run on this, the UI thread.
void RunAndWait(TNullSink& out, bool& done) {
  done = false;
  out.Run();
  while (!done) WaitAndPumpUiCalls(std::chrono::milliseconds(100));
}

void BM_EmptyRunRoundTrip(benchmark::State& state) {
  SetUiThread();
  TNullInput in;
  TNullSink out;
  out.SetInput(&in);
  bool done = false;
  out.SetOnDone([&](TAuOutput*) { done = true; });
  for (auto _ : state) RunAndWait(out, done);
}
BENCHMARK(BM_EmptyRunRoundTrip)->Unit(benchmark::kMillisecond);

void BM_OutputLoop16K(benchmark::State& state) {
  SetUiThread();
  TNullInput in;
  in.Length = std::int64_t(256) << 20;
  TNullSink out;
  out.SetInput(&in);
  bool done = false;
  out.SetOnDone([&](TAuOutput*) { done = true; });
  for (auto _ : state) RunAndWait(out, done);
  state.SetBytesProcessed(state.iterations() * in.Length);
}
BENCHMARK(BM_OutputLoop16K)->Unit(benchmark::kMillisecond)->UseRealTime();

template <TCopyBlockProc Copy>
void BM_Copy16K(benchmark::State& state) {
  const std::size_t offset = std::size_t(state.range(0));   // 0 aligned; else both shifted apart
  std::vector<std::uint8_t> src(kBlock + 64, 1), dst(kBlock + 64);
  for (auto _ : state) {
    Copy(dst.data() + offset, src.data(), kBlock);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
void Memcpy(void* d, const void* s, std::int64_t n) { std::memcpy(d, s, std::size_t(n)); }
BENCHMARK(BM_Copy16K<CopyBlockSse>)->Name("CopyBlockSse/16K")->Arg(0)->Arg(3);
BENCHMARK(BM_Copy16K<Memcpy>)->Name("memcpy/16K")->Arg(0)->Arg(3);

// Same remainder modulo 16 but not on a boundary: the SSE routine's head, blocks and tail.
template <TCopyBlockProc Copy>
void BM_Copy16KSameRemainder(benchmark::State& state) {
  std::vector<std::uint8_t> src(kBlock + 64, 1), dst(kBlock + 64);
  for (auto _ : state) {
    Copy(dst.data() + 5, src.data() + 5, kBlock);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Copy16KSameRemainder<CopyBlockSse>)->Name("CopyBlockSse/16K/both+5");
BENCHMARK(BM_Copy16KSameRemainder<Memcpy>)->Name("memcpy/16K/both+5");

}  // namespace
}  // namespace marvok

BENCHMARK_MAIN();
