// ADPCM files that sox and ffmpeg write from hard material (both rails, silence, square
// edges, noise) decode as the peers' reference decoders decode them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

struct TSound {
  std::uint16_t Channels = 1;
  std::vector<std::int16_t> Samples;
  std::size_t Frames() const { return Samples.size() / Channels; }
};

constexpr std::uint32_t kRate = 22050;

// Speech-like material: tones that come and go, noise, a stretch near full scale (where the
// clamps act), silence, and a hard edge. Channels differ so a swap would show.
TSound TestSignal(std::uint16_t channels) {
  TSound s{channels, {}};
  const std::size_t frames = kRate * 3 / 2;
  std::mt19937 rng(channels);
  std::normal_distribution<double> noise(0, 400);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    for (std::uint16_t k = 0; k < channels; ++k) {
      double v;
      if (t < 0.5)
        v = 9000 * std::sin(2 * M_PI * (220 + 110 * k) * t) * (0.5 + 0.5 * std::sin(7 * t)) +
            4000 * std::sin(2 * M_PI * 1870 * t) + noise(rng);
      else if (t < 0.8)
        v = 33500 * std::sin(2 * M_PI * (90 + 40 * k) * t);  // runs into both rails
      else if (t < 1.0)
        v = 0;
      else if (t < 1.2)
        v = (i / 40) % 2 ? 30000 : -30000;
      else
        v = 2500 * std::sin(2 * M_PI * 5000 * t) + noise(rng);
      s.Samples.push_back(std::int16_t(std::clamp(v, -32768.0, 32767.0)));
    }
  }
  return s;
}

void WritePcm(const fs::path& path, const TSound& s) {
  test::WavBuilder()
      .FmtPcm(s.Channels, kRate, 16)
      .Data(test::Pcm16(s.Samples))
      .WriteTo(path);
}

std::vector<std::int16_t> ReadRaw16(const fs::path& path) {
  const Bytes b = test::ReadFile(path);
  std::vector<std::int16_t> s(b.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = le::I16(&b[2 * i]);
  return s;
}

// Runs a peer; the test fails (not skips) when it is missing, so a bare CI shows it.
void Run(const std::vector<std::string>& args) {
  ASSERT_EQ(test::RunProgram(args), 0) << args[0] << " failed";
}

void EncodeWithPeer(const std::string& peer, const std::string& codec, const fs::path& in,
                    const fs::path& out) {
  if (peer == "sox")
    Run({"sox", in.string(), "-D", "-e", codec, out.string()});  // no dither: repeatable
  else
    Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in.string(), "-c:a", codec,
         out.string()});
}

TSound DecodeWithPeer(const std::string& peer, const fs::path& in, std::uint16_t channels,
                      const fs::path& raw) {
  if (peer == "sox")
    Run({"sox", in.string(), "-t", "raw", "-e", "signed-integer", "-b", "16", raw.string()});
  else
    Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", in.string(), "-f", "s16le",
         "-c:a", "pcm_s16le", raw.string()});
  return {channels, ReadRaw16(raw)};
}

// The header's fields, read straight from the file: the fact chunk's frame count, the block
// align, the samples per block, and the RIFF and data sizes.
struct THeader {
  bool HasFact = false;
  std::uint32_t FactFrames = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t SamplesPerBlock = 0;
  std::uint32_t RiffSize = 0;
  std::uint32_t DataSize = 0;
  std::size_t DataAt = 0;   // the first payload byte
};

THeader ReadHeader(const fs::path& path) {
  THeader h;
  const Bytes f = test::ReadFile(path);
  if (f.size() >= 8) h.RiffSize = le::U32(&f[4]);
  for (std::size_t pos = 12; pos + 8 <= f.size();) {
    const std::string id(f.begin() + pos, f.begin() + pos + 4);
    const std::uint32_t size = le::U32(&f[pos + 8 - 4]);
    if (id == "fmt ") {
      h.BlockAlign = le::U16(&f[pos + 8 + 12]);
      h.SamplesPerBlock = le::U16(&f[pos + 8 + 18]);
    }
    if (id == "fact") {
      h.HasFact = true;
      h.FactFrames = le::U32(&f[pos + 8]);
    }
    if (id == "data") {
      h.DataSize = size;
      h.DataAt = pos + 8;
      break;
    }
    pos += 8 + size + (size & 1);
  }
  return h;
}

struct TOurs {
  TSound Sound;
  THeader Header;
};

// Our decode: the WAV reader, as the pipeline reads.
TOurs DecodeOurs(const fs::path& path) {
  TOurs r;
  r.Header = ReadHeader(path);
  TWaveIn in;
  in.SetFileName(path.string());
  EXPECT_TRUE(in.Valid()) << path;
  EXPECT_EQ(in.GetBitsPerSample(), 16);
  r.Sound.Channels = std::uint16_t(in.GetChannels());
  const Bytes b = test::ReadAll(in, 4096);
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) r.Sound.Samples.push_back(le::I16(&b[i]));
  return r;
}

struct TAgreement {
  int MaxDiff = 0;            // away from full scale
  int MaxDiffFullScale = 0;   // where either side is beyond ±32000
  double Correlation = 0;
};

TAgreement Compare(const TSound& a, const TSound& b) {
  TAgreement r;
  const std::size_t n = std::min(a.Samples.size(), b.Samples.size());
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a.Samples[i], y = b.Samples[i];
    const int d = std::abs(int(a.Samples[i]) - int(b.Samples[i]));
    if (std::abs(x) > 32000 || std::abs(y) > 32000)
      r.MaxDiffFullScale = std::max(r.MaxDiffFullScale, d);
    else
      r.MaxDiff = std::max(r.MaxDiff, d);
    sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
  }
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  r.Correlation = cov / std::sqrt(va * vb);
  return r;
}

struct TPeerFile {
  const char* Encoder;
  const char* Codec;
  std::uint16_t Channels;
};

std::string Label(const TPeerFile& p) {
  std::string n = std::string(p.Encoder) + "_" + p.Codec + "_" + std::to_string(p.Channels);
  std::replace(n.begin(), n.end(), '-', '_');
  return n;
}
void PrintTo(const TPeerFile& p, std::ostream* os) { *os << Label(p); }

class AdpcmPeerFiles : public ::testing::TestWithParam<TPeerFile> {};

TEST_P(AdpcmPeerFiles, DecodeAsThePeersDo) {
  const TPeerFile& p = GetParam();
  test::TempDir dir;
  const TSound x = TestSignal(p.Channels);
  WritePcm(dir.File("in.wav"), x);
  const fs::path file = dir.File("adpcm.wav");
  EncodeWithPeer(p.Encoder, p.Codec, dir.File("in.wav"), file);
  const TOurs ours = DecodeOurs(file);
  const TSound sox = DecodeWithPeer("sox", file, p.Channels, dir.File("sox.raw"));
  const TSound ffm = DecodeWithPeer("ffmpeg", file, p.Channels, dir.File("ffmpeg.raw"));
  const TAgreement s = Compare(ours.Sound, sox), f = Compare(ours.Sound, ffm);
  std::printf("%s %s c=%u A=%u: sox max %d / %d near full scale, r %.7f; "
              "ffmpeg max %d / %d, r %.7f\n",
              p.Encoder, p.Codec, p.Channels, ours.Header.BlockAlign, s.MaxDiff, s.MaxDiffFullScale,
              s.Correlation, f.MaxDiff, f.MaxDiffFullScale, f.Correlation);

  // We deliver the frames the fact chunk announces; the peers may add the padding of the
  // last block, never fewer.
  EXPECT_EQ(ours.Sound.Frames(), ours.Header.FactFrames);
  EXPECT_GE(ours.Header.FactFrames, x.Frames());
  EXPECT_GE(sox.Frames(), ours.Sound.Frames());
  EXPECT_GE(ffm.Frames(), ours.Sound.Frames());
  const bool ima = std::string(p.Codec).find("ima") != std::string::npos;
  // IMA: sox uses the reference shift-adds (ffmpeg multiplies); MS: ffmpeg rounds the
  // prediction toward zero (sox rounds down).
  const TAgreement& exact = ima ? s : f;
  const TAgreement& close = ima ? f : s;
  if (ima) {
    EXPECT_LE(exact.MaxDiff, 1);
    EXPECT_LE(exact.MaxDiffFullScale, 2);
  } else {
    EXPECT_EQ(exact.MaxDiff, 0);
    EXPECT_EQ(exact.MaxDiffFullScale, 0);
  }
  EXPECT_GT(exact.Correlation, 0.99999);
  EXPECT_GT(close.Correlation, 0.9999);
  // The decode follows the input, not just the peers (4 bits lag behind the hard edges).
  EXPECT_GT(Compare(ours.Sound, x).Correlation, 0.9);
}

INSTANTIATE_TEST_SUITE_P(, AdpcmPeerFiles,
                         ::testing::Values(TPeerFile{"sox", "ima-adpcm", 1},
                                           TPeerFile{"sox", "ima-adpcm", 2},
                                           TPeerFile{"sox", "ms-adpcm", 1},
                                           TPeerFile{"sox", "ms-adpcm", 2},
                                           TPeerFile{"ffmpeg", "adpcm_ima_wav", 1},
                                           TPeerFile{"ffmpeg", "adpcm_ima_wav", 2},
                                           TPeerFile{"ffmpeg", "adpcm_ms", 1},
                                           TPeerFile{"ffmpeg", "adpcm_ms", 2}),
                         [](const auto& info) { return Label(info.param); });

// ffmpeg writing WAV to a pipe cannot seek back: it leaves out the fact chunk and leaves the
// RIFF and data sizes at 0xFFFFFFFF. The blocks then give the length, and we decode the
// frames both peers decode.
TEST(AdpcmPipeFiles, WithoutAFactChunkDecodeAsThePeersDo) {
  const struct {
    const char* codec;
    std::uint16_t channels;
  } cases[] = {{"adpcm_ima_wav", 1}, {"adpcm_ima_wav", 2}, {"adpcm_ms", 1}, {"adpcm_ms", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.channels));
    test::TempDir dir;
    const TSound x = TestSignal(c.channels);
    WritePcm(dir.File("in.wav"), x);
    std::string piped;
    ASSERT_EQ(test::RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", dir.File("in.wav").string(),
                                "-c:a", c.codec, "-f", "wav", "-"}, &piped), 0);
    const fs::path file = dir.File("piped.wav");
    test::WriteFile(file, Bytes(piped.begin(), piped.end()));
    const THeader h = ReadHeader(file);
    ASSERT_FALSE(h.HasFact);
    ASSERT_EQ(h.RiffSize, 0xFFFFFFFFu);
    ASSERT_EQ(h.DataSize, 0xFFFFFFFFu);
    ASSERT_GT(h.BlockAlign, 0);
    const std::size_t blocks = (piped.size() - h.DataAt) / h.BlockAlign;
    ASSERT_EQ((piped.size() - h.DataAt) % h.BlockAlign, 0u);

    const TOurs ours = DecodeOurs(file);
    const TSound sox = DecodeWithPeer("sox", file, c.channels, dir.File("sox.raw"));
    const TSound ffm = DecodeWithPeer("ffmpeg", file, c.channels, dir.File("ffmpeg.raw"));
    EXPECT_EQ(ours.Sound.Channels, c.channels);
    EXPECT_EQ(ours.Sound.Frames(), blocks * h.SamplesPerBlock);
    EXPECT_GE(ours.Sound.Frames(), x.Frames());
    EXPECT_EQ(ours.Sound.Frames(), ffm.Frames());
    EXPECT_EQ(ours.Sound.Frames(), sox.Frames());
    const TAgreement s = Compare(ours.Sound, sox), f = Compare(ours.Sound, ffm);
    std::printf("pipe %s c=%u: sox max %d / %d near full scale, r %.7f; ffmpeg max %d / %d, r %.7f\n",
                c.codec, c.channels, s.MaxDiff, s.MaxDiffFullScale, s.Correlation, f.MaxDiff,
                f.MaxDiffFullScale, f.Correlation);
    if (std::string(c.codec) == "adpcm_ms") {
      // Both peers decode Microsoft ADPCM as we do, sample for sample.
      EXPECT_TRUE(ours.Sound.Samples == ffm.Samples);
      EXPECT_TRUE(ours.Sound.Samples == sox.Samples);
    } else {
      // IMA: sox's shift-adds within a unit of ours; ffmpeg multiplies, and drifts further.
      EXPECT_LE(s.MaxDiff, 1);
      EXPECT_LE(s.MaxDiffFullScale, 2);
      EXPECT_GT(s.Correlation, 0.99999);
      EXPECT_GT(f.Correlation, 0.9999);
    }
  }
}

}  // namespace
}  // namespace marvok
