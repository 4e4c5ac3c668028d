// TWaveIn read throughput: whole read cycles over files generated at start-up, counted in
// delivered bytes per second (the page cache holds the files, so this is the reader's cost).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"

namespace {

using namespace marvok;
using Bytes = std::vector<std::uint8_t>;

// A private temporary folder for the generated files, deleted with its contents on destruction.
struct BenchDir {
  std::filesystem::path path;
  BenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "marvok-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the path may
    // be taken from it only afterwards. Without a folder no benchmark can run, hence the abort.
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

// Created when the first file is written and removed at normal program exit.
BenchDir& Dir() {
  static BenchDir dir;
  return dir;
}

// fmt payload + optional fact, then data.
std::string WriteWav(const std::string& name, std::uint16_t tag, std::uint16_t channels,
                     std::uint16_t bits, std::uint16_t blockAlign, const Bytes& extra,
                     std::uint32_t factFrames, const Bytes& data) {
  Bytes fmt(16);
  le::PutU16(&fmt[0], tag);
  le::PutU16(&fmt[2], channels);
  le::PutU32(&fmt[4], 44100);
  le::PutU32(&fmt[8], 44100u * blockAlign);
  le::PutU16(&fmt[12], blockAlign);
  le::PutU16(&fmt[14], bits);
  // Format-specific fields follow the 16 common bytes. For the ADPCM files they begin with their
  // own length.
  fmt.insert(fmt.end(), extra.begin(), extra.end());
  Bytes image = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 0, 0, 0, 0};
  le::PutU32(&image[16], std::uint32_t(fmt.size()));
  image.insert(image.end(), fmt.begin(), fmt.end());
  if (factFrames) {
    const std::uint8_t fact[] = {'f', 'a', 'c', 't', 4, 0, 0, 0};
    image.insert(image.end(), fact, fact + 8);
    image.resize(image.size() + 4);
    le::PutU32(&image[image.size() - 4], factFrames);
  }
  const std::uint8_t dataId[] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  image.insert(image.end(), dataId, dataId + 8);
  le::PutU32(&image[image.size() - 4], std::uint32_t(data.size()));
  image.insert(image.end(), data.begin(), data.end());
  // The RIFF size leaves out the first 8 bytes, and can be filled in only once the image is
  // complete.
  le::PutU32(&image[4], std::uint32_t(image.size() - 8));
  const auto path = Dir().path / name;
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // its path is returned.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  return path.string();
}

Bytes Noise(std::size_t n) {
  Bytes b(n);
  std::uint32_t s = 1;
  for (auto& x : b) {
    s = s * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after short periods.
    x = std::uint8_t(s >> 24);
  }
  return b;
}

Bytes FloatWave(std::size_t samples) {
  Bytes b(samples * 4);
  // A ramp from -1.0 to 0.999 that repeats every 2000 samples. The cast to int comes before the
  // subtraction, which would otherwise wrap in unsigned arithmetic.
  for (std::size_t i = 0; i < samples; ++i) le::PutF32(&b[4 * i], float(int(i % 2000) - 1000) / 1000.0f);
  return b;
}

constexpr std::size_t kSeconds = 60;   // 60 s of 44100 Hz stereo

void ReadWhole(benchmark::State& state, const std::string& path) {
  std::int64_t delivered = 0;
  for (auto _ : state) {
    // A new reader per iteration, so opening the file and parsing its header are timed too.
    TWaveIn in;
    in.SetFileName(path);
    in.BeginRead();
    for (;;) {
      std::uint8_t* data = nullptr;
      // Both the request and the result: it must be reset before each call, and zero on return
      // means the end.
      std::int32_t bytes = 16384;
      in.ReadData(data, bytes);
      if (bytes == 0) break;
      benchmark::DoNotOptimize(data[0]);
      delivered += bytes;
    }
    in.EndRead();
  }
  state.SetBytesProcessed(delivered);
}

void BM_Pcm16Stereo(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the file is written only once.
  static const std::string path = WriteWav("pcm16.wav", 1, 2, 16, 4, {}, 0, Noise(kSeconds * 44100 * 4));
  ReadWhole(state, path);
}

void BM_Float32Stereo(benchmark::State& state) {
  static const std::string path = WriteWav("f32.wav", 3, 2, 32, 8, {}, 0, FloatWave(kSeconds * 44100 * 2));
  ReadWhole(state, path);
}

void BM_Float64Mono(benchmark::State& state) {
  static const std::string path = [] {
    Bytes d(kSeconds * 44100 * 8);
    for (std::size_t i = 0; i < d.size() / 8; ++i) le::PutF64(&d[8 * i], double(int(i % 2000) - 1000) / 1000.0);
    return WriteWav("f64.wav", 3, 1, 64, 8, {}, 0, d);
  }();
  ReadWhole(state, path);
}

void BM_ImaStereo(benchmark::State& state) {
  static const std::string path = [] {
    // A stereo block has 8 header bytes, which hold one frame, and 2040 bytes of 4-bit codes,
    // which hold 2040 more: 2041 = 2048 - 7. Only whole blocks are written, 1296 of them for 60
    // seconds.
    const std::uint16_t align = 2048, frames = align - 7;
    const std::size_t blocks = kSeconds * 44100 / frames;
    Bytes d = Noise(blocks * align);
    // Bytes 2 and 6 are the two channels' step indices. The step table has 89 entries, so random
    // bytes there could be out of range.
    for (std::size_t b = 0; b < blocks; ++b)   // valid step indices in the headers
      d[b * align + 2] = d[b * align + 6] = std::uint8_t(b % 89);
    return WriteWav("ima.wav", 0x11, 2, 4, align, {2, 0, std::uint8_t(frames), std::uint8_t(frames >> 8)},
                    std::uint32_t(blocks * frames), d);
  }();
  ReadWhole(state, path);
}

void BM_MsStereo(benchmark::State& state) {
  static const std::string path = [] {
    // The 14 header bytes carry two frames and the other 2034 bytes carry one each, giving 2036 =
    // 2048 - 12.
    const std::uint16_t align = 2048, frames = align - 12;
    const std::size_t blocks = kSeconds * 44100 / frames;
    Bytes d = Noise(blocks * align);
    // The first two bytes select each channel's coefficient pair, so they must stay below the
    // seven pairs listed.
    for (std::size_t b = 0; b < blocks; ++b) d[b * align] = d[b * align + 1] = std::uint8_t(b % 7);
    // The leading 32 counts what follows it: 2 bytes of frames per block, 2 of pair count and 7 *
    // 4 of coefficients.
    Bytes extra = {32, 0, std::uint8_t(frames), std::uint8_t(frames >> 8), 7, 0};
    const std::int16_t coefs[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    for (auto& c : coefs)
      for (std::int16_t v : c) extra.insert(extra.end(), {std::uint8_t(v), std::uint8_t(std::uint16_t(v) >> 8)});
    return WriteWav("ms.wav", 2, 2, 4, align, extra, std::uint32_t(blocks * frames), d);
  }();
  ReadWhole(state, path);
}

BENCHMARK(BM_Pcm16Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float32Stereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Float64Mono)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImaStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MsStereo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
