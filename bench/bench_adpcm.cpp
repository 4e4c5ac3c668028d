// Block decode and encode throughput of the ADPCM procedures, in frames per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ground/LittleEndian.h"
#include "audio/convert/TBlockWorkers.h"
#include "audio/wave/AdpcmProcs.h"

namespace marvok {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n) {
  std::mt19937 rng(42);
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(rng());
  return b;
}

// 16-bit PCM for the encoder: two tones and strong noise, as hard as real recordings.
Bytes TestPcm(std::size_t samples) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3000);  // enough to make the code bits random
  Bytes b(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double v = 12000 * std::sin(0.031 * double(i)) + 5000 * std::sin(0.57 * double(i)) + noise(rng);
    le::PutI16(&b[2 * i], std::int16_t(v));
  }
  return b;
}

// Args: channels, block align.
void BM_DecodeDVI(benchmark::State& state) {
  const auto c = std::uint16_t(state.range(0));
  const auto a = std::size_t(state.range(1));
  const Bytes part = RandomBytes(a - 4 * c);
  Bytes out(16384);
  TDVIState st;
  st[0] = {1000, 30};
  st[1] = {-1000, 40};
  std::int64_t frames = 0;
  for (auto _ : state) {
    std::int32_t n = std::int32_t(part.size());
    TDVIState s = st;
    if (c == 2)
      DecodeDVIStereo(part, out, n, s);
    else
      DecodeDVIMono(part, out, n, s);
    benchmark::DoNotOptimize(out.data());
    frames += n;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_DecodeDVI)->Args({1, 1024})->Args({2, 2048});

// Args: channels, block align; samples per block as the peers write them.
void BM_DecodeMS(benchmark::State& state) {
  const auto c = std::uint16_t(state.range(0));
  const auto a = std::size_t(state.range(1));
  const std::size_t header = 7 * c;
  const std::int32_t spb = std::int32_t((a - header) * 2 / c + 2);
  const Bytes part = RandomBytes(a - header);
  Bytes out(16384);
  TMSState st;
  const std::int16_t c1[] = {256, 512, 0, 192, 240, 460, 392};
  const std::int16_t c2[] = {0, -256, 0, 64, 0, -208, -232};
  st.CoefficientCount = 7;
  for (int i = 0; i < 7; ++i) st.Coefficients[i] = {c1[i], c2[i]};
  st.Channels[0] = {1, 200, 100, 90};
  st.Channels[1] = {5, 300, -100, -90};
  std::int64_t frames = 0;
  for (auto _ : state) {
    std::int32_t n = spb - 2;
    TMSState s = st;
    if (c == 2)
      DecodeMSStereo(part, out, n, s);
    else
      DecodeMSMono(part, out, n, s);
    benchmark::DoNotOptimize(out.data());
    frames += n / (2 * c);
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_DecodeMS)->Args({1, 1024})->Args({2, 2048});

// `blocks` IMA blocks of `a` bytes encoded from TestPcm.
Bytes ImaBlocks(std::size_t blocks, std::size_t a, std::uint16_t c) {
  const std::size_t after = c == 1 ? 2 * (a - 4) : (a - 8) * 2;   // samples after the first
  const Bytes pcm = TestPcm(blocks * (after + c));
  Bytes run(blocks * a);
  TDVIState st{};
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::uint8_t* first = &pcm[k * (after + c) * 2];
    for (std::uint16_t ch = 0; ch < c; ++ch) st[ch].Predictor = le::I16(first + 2 * ch);
    const auto in = std::span(pcm).subspan(k * (after + c) * 2 + 2 * c, after * 2);
    const auto out = std::span(run).subspan(k * a, a);
    if (c == 2) EncodeDVIStereo(in, out, st);
    else EncodeDVIMono(in, out, st);
  }
  return run;
}

// A refill of 32 blocks (stereo of 2048 bytes: 64 KiB as read, 256 KiB decoded; mono of
// 1024) shared out over Arg threads, each decoding its part of the run into its place; Arg 0
// decodes on the calling thread. Args: 0 IMA / 1 MS, threads, channels. Items: frames.
void BM_DecodeRun(benchmark::State& state) {
  const bool ms = state.range(0) == 1;
  const auto threads = std::int32_t(state.range(1));
  const auto c = std::uint16_t(state.range(2));
  const std::uint16_t a = c == 2 ? 2048 : 1024;
  constexpr std::size_t blocks = 32;
  const auto spb = std::uint16_t(2 + (a - 7 * c) * 2 / c);
  // IMA blocks encoded from sound (random codes would walk to the limits and stay there);
  // any bytes are Microsoft ADPCM codes of the same cost.
  const Bytes run = ms ? RandomBytes(blocks * a) : ImaBlocks(blocks, a, c);
  TMSState format;
  const std::int16_t c1[] = {256, 512, 0, 192, 240, 460, 392};
  const std::int16_t c2[] = {0, -256, 0, 64, 0, -208, -232};
  format.CoefficientCount = 7;
  for (int i = 0; i < 7; ++i) format.Coefficients[i] = {c1[i], c2[i]};
  const std::size_t per = ms ? MSBlockBytesOut(spb, c) : DVIBlockBytesOut(a, c);
  Bytes out(blocks * per);
  auto decode = [&](std::size_t from, std::size_t to) {
    const auto in = std::span(run).subspan(from * a, (to - from) * a);
    const auto at = std::span(out).subspan(from * per, (to - from) * per);
    if (ms) DecodeMSBlockRun(in, a, c, spb, format, at);
    else DecodeDVIBlockRun(in, a, c, at);
  };
  const std::int32_t units = std::max(threads, 1);
  TBlockWorkers workers(threads, units, [&](std::int32_t u) {
    decode(blocks * std::size_t(u) / std::size_t(units), blocks * std::size_t(u + 1) / std::size_t(units));
  });
  for (auto _ : state) {
    if (threads == 0) {
      decode(0, blocks);
    } else {
      workers.Post();
      workers.Wait();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(out.size() / (2 * c)));
}
BENCHMARK(BM_DecodeRun)
    ->ArgsProduct({{0, 1}, {0, 2, 4}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Args: channels, block size.
void BM_EncodeDVI(benchmark::State& state) {
  const auto c = std::uint16_t(state.range(0));
  const auto b = std::size_t(state.range(1));
  const std::size_t codes = c == 1 ? 2 * (b - 4) : (b - 8) * 2;  // samples after the first
  const Bytes pcm = TestPcm(codes);
  Bytes block(b);
  TDVIState st;
  for (auto _ : state) {
    st[0].Predictor = 0;
    st[1].Predictor = 0;
    if (c == 2)
      EncodeDVIStereo(pcm, block, st);
    else
      EncodeDVIMono(pcm, block, st);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(codes / c + 1));
}
BENCHMARK(BM_EncodeDVI)->Args({1, 512})->Args({2, 2048});

}  // namespace
}  // namespace marvok

BENCHMARK_MAIN();
