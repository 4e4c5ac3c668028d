// Files the writer makes, read by sox and ffmpeg: the format they see and the samples they
// decode.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "audio/wave/TWaveIn.h"
#include "tests/support/ReadAll.h"
#include "tests/support/Programs.h"
#include "tests/wave/WaveOutFixture.h"

namespace marvok::test {
namespace {

// Writes WAV files through a rig, then has sox, ffprobe and ffmpeg describe and decode them. The
// PCM tests hand each file to one shared check, which compares the reported fields and the decoded
// bytes with the data that went in. The IMA tests have no exact bytes to expect, so they compare
// the peers' samples with those of TWaveIn, within small tolerances. Each test first makes sure
// that all three programs are present and is skipped otherwise.
bool HavePeers() { return HaveProgram("sox") && HaveProgram("ffmpeg") && HaveProgram("ffprobe"); }

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on.
#define REQUIRE_PEERS() \
  if (!HavePeers()) GTEST_SKIP() << "sox, ffmpeg and ffprobe are needed"

// The stream fields that ffprobe reports, by name.
std::map<std::string, std::string> Probe(const std::filesystem::path& file) {
  std::string out;
  // A failed run is recorded without ending the test; the caller then finds fields missing. The
  // nw=1 option drops the section wrappers, leaving name=value lines.
  EXPECT_EQ(RunProgram({"ffprobe", "-v", "error", "-show_entries",
                        "stream=codec_name,channels,sample_rate,duration_ts", "-of", "default=nw=1",
                        file.string()},
                       &out),
            0);
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  return fields;
}

// What `sox --i` says: channels, rate, precision, frames and encoding, by name.
std::map<std::string, std::string> SoxInfo(const std::filesystem::path& file) {
  std::string out;
  EXPECT_EQ(RunProgram({"sox", "--i", file.string()}, &out), 0);
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // The first colon splits the line, so the colons inside a duration stay in the value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    // sox pads its names with blanks to align the colons; without the trim a lookup of "Channels"
    // would find nothing.
    key.erase(key.find_last_not_of(' ') + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "Duration") {   // "00:00:01.00 = 44100 samples ~ 75 CDDA sectors"
      const auto eq = value.find("= ");
      // Keeps the number between "= " and the next blank. In the example the equals sign is at 12,
      // the number starts at 14 and the blank is at 19, so 19 - 12 - 2 = 5 characters remain:
      // "44100".
      value = value.substr(eq + 2, value.find(' ', eq + 2) - eq - 2);
      key = "Samples";
    }
    fields[key] = value;
  }
  return fields;
}

// The format options stand after the input file, so they describe the output and leave sox to
// learn the input's format from its header.
Bytes SoxDecode(const std::filesystem::path& file, const std::vector<std::string>& format) {
  std::vector<std::string> args = {"sox", "-V1", file.string()};
  args.insert(args.end(), format.begin(), format.end());
  args.push_back("-");
  std::string out;
  EXPECT_EQ(RunProgram(args, &out), 0);
  return Bytes(out.begin(), out.end());
}

// The format is one of ffmpeg's raw ones, so the result is samples alone, with no header to skip.
Bytes FfmpegDecode(const std::filesystem::path& file, const std::string& codec, const std::string& format) {
  std::string out;
  EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-i", file.string(), "-c:a", codec, "-f", format, "-"}, &out), 0);
  return Bytes(out.begin(), out.end());
}

struct TPeerFormat {
  std::string soxEncoding, ffCodec, ffFormat;
};

// Only these four widths are known; at() throws for another one. 8-bit WAV samples are unsigned,
// the wider ones signed.
TPeerFormat PeerFormatOf(int bits) {
  static const std::map<int, TPeerFormat> formats = {
      {8, {"unsigned-integer", "pcm_u8", "u8"}},
      {16, {"signed-integer", "pcm_s16le", "s16le"}},
      {24, {"signed-integer", "pcm_s24le", "s24le"}},
      {32, {"signed-integer", "pcm_s32le", "s32le"}}};
  return formats.at(bits);
}

void ExpectPeersRead(const std::filesystem::path& file, int channels, int rate, int bits,
                     const Bytes& data) {
  const std::size_t frames = data.size() / std::size_t(channels * bits / 8);
  const TPeerFormat pf = PeerFormatOf(bits);
  // Not const, since the lookups use operator[]: a field that was not reported reads as an empty
  // string and fails its comparison.
  auto sox = SoxInfo(file);
  EXPECT_EQ(sox["Channels"], std::to_string(channels));
  EXPECT_EQ(sox["Sample Rate"], std::to_string(rate));
  EXPECT_EQ(sox["Precision"], std::to_string(bits) + "-bit");
  EXPECT_EQ(sox["Samples"], std::to_string(frames));
  EXPECT_EQ(sox["Sample Encoding"], std::to_string(bits) + (bits == 8 ? "-bit Unsigned" : "-bit Signed") + " Integer PCM");
  // Asking for the file's own encoding and width means no conversion takes place, so the bytes can
  // be compared exactly.
  EXPECT_EQ(SoxDecode(file, {"-t", "raw", "-e", pf.soxEncoding, "-b", std::to_string(bits)}), data);
  auto ff = Probe(file);
  EXPECT_EQ(ff["codec_name"], pf.ffCodec);
  EXPECT_EQ(ff["channels"], std::to_string(channels));
  EXPECT_EQ(ff["sample_rate"], std::to_string(rate));
  EXPECT_EQ(ff["duration_ts"], std::to_string(frames));
  EXPECT_EQ(FfmpegDecode(file, pf.ffCodec, pf.ffFormat), data);
}

struct TPcmCase {
  int channels, rate, bits;
  bool nonMsHeaders;
};

// Also serves as the gtest name, which must be unique and hold only letters, digits and
// underscores. The suffix is what separates 2ch_48000Hz_24bit from 2ch_48000Hz_24bit_plain.
std::string Label(const TPcmCase& c) {
  return std::to_string(c.channels) + "ch_" + std::to_string(c.rate) + "Hz_" + std::to_string(c.bits) +
         "bit" + (c.nonMsHeaders ? "_plain" : "");
}
void PrintTo(const TPcmCase& c, std::ostream* os) { *os << Label(c); }

class WaveOutPeers : public ::testing::TestWithParam<TPcmCase> {};

TEST_P(WaveOutPeers, FreshAndAppendedFilesReadSampleExact) {
  REQUIRE_PEERS();
  const TPcmCase c = GetParam();
  const std::size_t frame = std::size_t(c.channels * c.bits / 8);
  // In mono 8-bit the first part is 3001 bytes, an odd count that brings a pad byte. The append
  // has to overwrite it, or the peers would read one sample too many at the seam.
  const Bytes a = Pattern(frame * 3001, 5), b = Pattern(frame * 777, 11);
  TWriterRig rig(c.channels, c.rate, c.bits, a);
  rig.Output.CreateNonMsHeaders = c.nonMsHeaders;
  RunDirect(rig.Output);
  {
    SCOPED_TRACE("fresh");
    ExpectPeersRead(rig.Path, c.channels, c.rate, c.bits, a);
  }
  // Asked after the run, because the run itself turns wtPCM into wtExtPCM when the format needs an
  // extensible header.
  if (rig.Output.WavType() != TWavType::wtPCM) {
    // Extensible files are not appended to; a run in append mode on a missing file writes one.
    TWriterRig fresh(c.channels, c.rate, c.bits, b);
    fresh.Output.CreateNonMsHeaders = c.nonMsHeaders;
    fresh.Output.SetFileMode(TFileOutputMode::foAppend);
    RunDirect(fresh.Output);
    SCOPED_TRACE("append mode, no file");
    ExpectPeersRead(fresh.Path, c.channels, c.rate, c.bits, b);
    return;
  }
  TWriterRig more(c.channels, c.rate, c.bits, b);
  // This rig supplies only the input and the writer; its output goes to the first rig's file.
  more.Output.SetFileName(rig.Path.string());
  more.Output.SetFileMode(TFileOutputMode::foAppend);
  RunDirect(more.Output);
  SCOPED_TRACE("appended");
  ExpectPeersRead(rig.Path, c.channels, c.rate, c.bits, Concat(a, b));
}

// The six cases with plain headers take the append path. The last three have 24-bit samples or
// more than two channels without plain headers, so they become extensible and take the early
// return.
INSTANTIATE_TEST_SUITE_P(Kinds, WaveOutPeers,
                         ::testing::Values(TPcmCase{1, 44100, 8, true}, TPcmCase{2, 22050, 8, true},
                                           TPcmCase{1, 8000, 16, true}, TPcmCase{2, 44100, 16, true},
                                           TPcmCase{2, 48000, 24, true}, TPcmCase{1, 96000, 32, true},
                                           TPcmCase{2, 48000, 24, false}, TPcmCase{6, 48000, 16, false},
                                           TPcmCase{3, 44100, 32, false}),
                         [](const auto& info) { return Label(info.param); });

std::vector<std::int16_t> Samples16(const Bytes& b) {
  std::vector<std::int16_t> s(b.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = le::I16(&b[2 * i]);
  return s;
}

// Gives 1 when y is a positive multiple of x. The loop follows x, so y must be at least as long.
// Two silent signals give NaN, which fails the EXPECT_GT of the callers.
double Correlation(const std::vector<std::int16_t>& x, const std::vector<std::int16_t>& y) {
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sxy += double(x[i]) * y[i];
    sxx += double(x[i]) * x[i];
    syy += double(y[i]) * y[i];
  }
  return sxy / std::sqrt(sxx * syy);
}

// A file the reader rejects gives no bytes, so the caller's size assertion fails.
Bytes OwnDecode(const std::filesystem::path& file) {
  TWaveIn in;
  in.SetFileName(file.string());
  if (!in.Valid()) return {};
  return test::ReadAll(in);
}

// A chirp with a loud passage that reaches full scale.
Bytes TestSignal(int channels, int frames) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / frames;
    // The loud level exceeds the 16-bit range on purpose, so the clamp below flattens the peaks at
    // -32768 and 32767. With 30011 frames it covers frames 18007 to 21007.
    const double level = t > 0.6 && t < 0.7 ? 40000.0 : 14000.0;
    for (int c = 0; c < channels; ++c) {
      // The phase shift per channel makes the channels differ, so swapped ones would not pass as
      // equal.
      const double v = level * std::sin(0.002 * i * (1 + 20 * t) + 0.7 * c);
      s.push_back(std::int16_t(std::clamp(std::lround(v), -32768L, 32767L)));
    }
  }
  return Pcm16(s);
}

// sox decodes our IMA files like our own reader (within 1 LSB; 2 near full scale, where the
// reference clamp at -32767 differs), ffmpeg closely, and ffprobe counts the frames of the
// fact chunk. Both peers decode whole blocks: what follows the fact count is the silence
// that completes the last block.
TEST(WaveOutPeersIma, MonoAndStereoDecodeInThePeers) {
  REQUIRE_PEERS();
  for (auto [channels, blockSize] : {std::pair{1, 512}, std::pair{2, 2048}, std::pair{2, 512}}) {
    SCOPED_TRACE(channels * 10000 + blockSize);
    const int frames = 30011;
    TWriterRig rig(channels, 44100, 16, TestSignal(channels, frames));
    rig.Output.SetWavType(TWavType::wtDVIADPCM);
    rig.Output.SetBlockSize(std::uint16_t(blockSize));
    RunDirect(rig.Output);

    // Frames per block. Mono has a 4-byte header holding one sample, then two samples a byte: 2 *
    // 508 + 1 = 1017 for 512 bytes. Stereo has 8 header bytes, then one frame a byte on average:
    // 504 + 1 = 505.
    const std::size_t spb = channels == 1 ? 2 * (blockSize - 4) + 1 : blockSize - 7;
    // Rounds up, which holds only while frames is not a multiple of spb. For mono, 30011 / 1017 is
    // 29, so 30 blocks hold 30510 frames.
    const std::size_t blocks = frames / spb + 1;
    auto soxInfo = SoxInfo(rig.Path);
    EXPECT_EQ(soxInfo["Sample Encoding"], "4-bit IMA ADPCM");
    EXPECT_EQ(soxInfo["Samples"], std::to_string(blocks * spb));
    auto ffInfo = Probe(rig.Path);
    EXPECT_EQ(ffInfo["codec_name"], "adpcm_ima_wav");
    EXPECT_EQ(ffInfo["duration_ts"], std::to_string(frames));

    const auto own = Samples16(OwnDecode(rig.Path));
    ASSERT_EQ(own.size(), std::size_t(frames * channels));
    const auto sox = Samples16(SoxDecode(rig.Path, {"-t", "s16"}));
    const auto ff = Samples16(FfmpegDecode(rig.Path, "pcm_s16le", "s16le"));
    ASSERT_EQ(sox.size(), blocks * spb * channels);
    ASSERT_EQ(ff.size(), sox.size());
    int worst = 0, worstQuiet = 0;
    // Bounded by our own reader's samples, which end at the fact count; the peers' extra silence
    // is not compared.
    for (std::size_t i = 0; i < own.size(); ++i) {
      const int d = std::abs(int(own[i]) - sox[i]);
      worst = std::max(worst, d);
      if (std::abs(int(own[i])) < 32000) worstQuiet = std::max(worstQuiet, d);
    }
    EXPECT_LE(worstQuiet, 1);
    EXPECT_LE(worst, 2);
    EXPECT_GT(Correlation(own, std::vector<std::int16_t>(ff.begin(), ff.begin() + std::ptrdiff_t(own.size()))),
              0.9999);
  }
}

// An IMA file grown by appending stays one stream of blocks for the peers.
TEST(WaveOutPeersIma, AppendedFileDecodesInThePeers) {
  REQUIRE_PEERS();
  const Bytes a = TestSignal(2, 3000), b = TestSignal(2, 4000);
  TWriterRig rig(2, 22050, 16, a);
  rig.Output.SetWavType(TWavType::wtDVIADPCM);
  RunDirect(rig.Output);
  TWriterRig more(2, 22050, 16, b);
  more.Output.SetFileName(rig.Path.string());
  more.Output.SetFileMode(TFileOutputMode::foAppend);
  // A new writer starts as wtPCM, so the second run has to choose the type again.
  more.Output.SetWavType(TWavType::wtDVIADPCM);
  RunDirect(more.Output);

  const std::size_t existing = (3000 / 505 + 1) * 505;   // the first run's blocks, whole
  // The silence that filled the first run's last block now lies inside the stream and counts as
  // frames: 6 * 505 = 3030, and 7030 in all instead of 7000.
  EXPECT_EQ(Probe(rig.Path)["duration_ts"], std::to_string(existing + 4000));
  const auto own = Samples16(OwnDecode(rig.Path));
  const auto sox = Samples16(SoxDecode(rig.Path, {"-t", "s16"}));
  ASSERT_EQ(own.size(), (existing + 4000) * 2);
  // sox decodes the last block whole, so it may return more: 14 blocks make 7070 frames against
  // our 7030.
  ASSERT_GE(sox.size(), own.size());
  int worst = 0;
  for (std::size_t i = 0; i < own.size(); ++i) worst = std::max(worst, std::abs(int(own[i]) - sox[i]));
  EXPECT_LE(worst, 2);
  // The appended part follows the second input.
  const auto second = Samples16(b);
  // Skips the 3030 old frames, two samples each. The comparison is with the signal before lossy
  // coding, hence a looser bound than between two decoders.
  EXPECT_GT(Correlation(second, std::vector<std::int16_t>(own.begin() + std::ptrdiff_t(existing * 2), own.end())),
            0.999);
}

}  // namespace
}  // namespace marvok::test
