// Files written by sox and ffmpeg, read back against each peer's own decode of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/convert/SampleProcs.h"
#include "ground/LittleEndian.h"
#include "audio/wave/TWaveIn.h"
#include "tests/support/Programs.h"
#include "tests/support/ReadAll.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok {
namespace {

using test::Bytes;

// Selects the command line that Write and PeerDecode build, since the two programs order their
// options and name sample formats differently.
enum class TPeer { Sox, Ffmpeg };

// One file for a peer to write and what the reader should report for it. Write uses only name,
// peer, encoding and channels, so the big-endian, ADPCM and G.711 tests reuse it with an empty
// raw.
struct PeerFile {
  const char* name;
  TPeer peer;
  std::vector<std::string> encoding;   // sox output options, or ffmpeg codec options
  int channels;
  const char* raw;                     // reference decode: sox -t raw keeps the encoding;
                                       // for ffmpeg the raw format name
  TWavType type;
  int bits;                            // as delivered
};

// The expected types follow the header each peer chooses, which can differ for the same samples:
// 32-bit float stereo is a plain float file from sox but an extensible one from ffmpeg. Changing a
// width or channel count here can therefore change the type as well.
const PeerFile kPcmFiles[] = {
    {"sox u8 mono", TPeer::Sox, {"-b", "8", "-e", "unsigned-integer"}, 1, "u8", TWavType::wtPCM, 8},
    {"sox s16 stereo", TPeer::Sox, {"-b", "16"}, 2, "s16le", TWavType::wtPCM, 16},
    {"sox s24 stereo", TPeer::Sox, {"-b", "24"}, 2, "s24le", TWavType::wtExtPCM, 24},
    {"sox s32 mono", TPeer::Sox, {"-b", "32"}, 1, "s32le", TWavType::wtExtPCM, 32},
    {"sox s16 6ch", TPeer::Sox, {"-b", "16"}, 6, "s16le", TWavType::wtExtPCM, 16},
    {"sox f32 stereo", TPeer::Sox, {"-b", "32", "-e", "floating-point"}, 2, "f32le", TWavType::wtIEEEFloat, 32},
    {"sox f64 mono", TPeer::Sox, {"-b", "64", "-e", "floating-point"}, 1, "f64le", TWavType::wtIEEEFloat, 32},
    {"ffmpeg u8 mono", TPeer::Ffmpeg, {"-c:a", "pcm_u8"}, 1, "u8", TWavType::wtPCM, 8},
    {"ffmpeg s16 stereo", TPeer::Ffmpeg, {"-c:a", "pcm_s16le"}, 2, "s16le", TWavType::wtPCM, 16},
    {"ffmpeg s24 stereo", TPeer::Ffmpeg, {"-c:a", "pcm_s24le"}, 2, "s24le", TWavType::wtExtPCM, 24},
    {"ffmpeg s32 mono", TPeer::Ffmpeg, {"-c:a", "pcm_s32le"}, 1, "s32le", TWavType::wtExtPCM, 32},
    {"ffmpeg s16 6ch", TPeer::Ffmpeg, {"-c:a", "pcm_s16le"}, 6, "s16le", TWavType::wtExtPCM, 16},
    {"ffmpeg s24 6ch", TPeer::Ffmpeg, {"-c:a", "pcm_s24le"}, 6, "s24le", TWavType::wtExtPCM, 24},
    {"ffmpeg f32 stereo", TPeer::Ffmpeg, {"-c:a", "pcm_f32le"}, 2, "f32le", TWavType::wtExtIEEEFloat, 32},
    {"ffmpeg f64 6ch", TPeer::Ffmpeg, {"-c:a", "pcm_f64le"}, 6, "f64le", TWavType::wtExtIEEEFloat, 32},
};

constexpr int kRate = 44100;
const char* kSeconds = "0.6";   // more than one 16384-byte refill for every kind

// For tests that decode with both programs, or whose table has files from both. The big-endian
// test asks for sox alone.
bool HavePeers() { return test::HaveProgram("sox") && test::HaveProgram("ffmpeg"); }

std::string Str(const std::filesystem::path& p) { return p.string(); }

// A chirp in each channel (different per channel), written by the peer.
void Write(const PeerFile& f, const std::filesystem::path& out) {
  // The ASSERT at the end returns from the function it stands in, which gtest allows only where
  // the return type is void. A non-zero exit status of the peer is thus reported here, under the
  // name of the case.
  std::vector<std::string> args;
  if (f.peer == TPeer::Sox) {
    args = {"sox", "-n", "-r", std::to_string(kRate), "-c", std::to_string(f.channels)};
    args.insert(args.end(), f.encoding.begin(), f.encoding.end());
    // With sox the output options must stand before the output path and the effects after it, so
    // the encoding goes in first. -n means there is no input file, and the gain of -1 dB lowers
    // the peaks a little.
    args.insert(args.end(), {Str(out), "synth", kSeconds, "sine", "100-9000", "sine", "300-3000",
                             "sine", "50-12000", "gain", "-1"});
  } else {
    // lavfi makes the signal from the expression, so no input file is needed. With ch at 0 the
    // phase is 2*PI*(200t + 900t*t), which gives a frequency of 200 + 1800t: 200 Hz at the start
    // and 1280 Hz at 0.6 seconds. -y lets a case overwrite the file of the case before it.
    args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
            std::string("aevalsrc=0.7*sin(2*PI*(200+900*t)*t*(1+ch)):d=") + kSeconds +
                ":s=" + std::to_string(kRate) + ":c=" + std::to_string(f.channels) + "c"};
    args.insert(args.end(), f.encoding.begin(), f.encoding.end());
    args.push_back(Str(out));
  }
  ASSERT_EQ(test::RunProgram(args), 0) << f.name;
}

// Has the peer turn a file into headerless samples and returns them. raw matters only to ffmpeg;
// sox keeps the encoding of its input. A failed run is recorded with EXPECT, because ASSERT cannot
// be used in a function that returns a value, so the caller carries on.
Bytes PeerDecode(TPeer peer, const std::filesystem::path& in, const std::string& raw,
                 const std::filesystem::path& out) {
  std::vector<std::string> args;
  if (peer == TPeer::Sox) {
    args = {"sox", Str(in), "-t", "raw", Str(out)};
  } else {
    // The headerless formats of ffmpeg and its PCM codecs share their names: s24le goes with the
    // codec pcm_s24le.
    const std::string codec = raw == "u8" ? "pcm_u8" : "pcm_" + raw;
    args = {"ffmpeg", "-v", "error", "-y", "-i", Str(in), "-f", raw, "-c:a", codec, Str(out)};
  }
  EXPECT_EQ(test::RunProgram(args), 0);
  return test::ReadFile(out);
}

// Splices a LIST chunk and an odd-sized chunk (with its pad byte) in front of "data".
Bytes WithChunksBeforeData(const Bytes& image) {
  // The first chunk starts at byte 12, after the RIFF tag, the size field and the WAVE tag.
  std::size_t pos = 12;
  // Each step passes the 8-byte chunk header, the payload and one pad byte if the size is odd: a
  // 16-byte fmt chunk moves pos from 12 to 36. The bound is tested first, so the tag and the size
  // are read only where the image holds them.
  while (pos + 8 <= image.size() && std::memcmp(&image[pos], "data", 4) != 0)
    pos += 8 + le::U32(&image[pos + 4]) + (le::U32(&image[pos + 4]) & 1);
  // Fails when the walk reached the end without finding the data chunk, and also when nothing
  // follows its header.
  EXPECT_LT(pos + 8, image.size());
  const Bytes extra = test::WavBuilder().List("spliced").Chunk("odd ", test::Pattern(5)).Build();
  Bytes out(image.begin(), image.begin() + std::ptrdiff_t(pos));
  // Build returns a whole RIFF image, so its own first 12 bytes are left out and only the chunks
  // are inserted. The odd one takes 8 + 5 + 1 = 14 bytes.
  out.insert(out.end(), extra.begin() + 12, extra.end());
  out.insert(out.end(), image.begin() + std::ptrdiff_t(pos), image.end());
  // The RIFF size counts everything after its own first 8 bytes, so it has to grow with the
  // inserted chunks.
  le::PutU32(&out[4], std::uint32_t(out.size() - 8));
  return out;
}

// Each file is read twice, once as the peer wrote it and once with chunks spliced in before the
// data. Both must give the same bytes, as the splice changes the layout but not the sound.
TEST(WaveInInterop, PeerPcmAndFloatFilesReadSampleExact) {
  if (!HavePeers()) GTEST_SKIP() << "sox and ffmpeg are needed";
  test::TempDir dir;
  for (const auto& f : kPcmFiles) {
    SCOPED_TRACE(f.name);
    const auto wav = dir.File("peer.wav");
    Write(f, wav);
    Bytes expected = PeerDecode(f.peer, wav, f.raw, dir.File("ref.raw"));
    // More than one buffer of data, so that the comparison also covers the join between two
    // refills.
    ASSERT_GT(expected.size(), 16384u);
    // The reader delivers float data as 32-bit integers.
    if (std::string(f.raw) == "f32le") {
      // The program's own converter makes the expected values, so this test shows that the right
      // samples arrive in the right order. The rounding itself is checked against literal numbers
      // in WaveIn_test.cpp.
      Float32ToPcm32InPlace(expected.data(), std::int32_t(expected.size()));
    } else if (std::string(f.raw) == "f64le") {
      // Each 8-byte double becomes a 4-byte integer, packed into the front half of the same
      // buffer; the resize drops the stale half. 26460 samples shrink from 211680 to 105840 bytes.
      Float64ToPcm32InPlace(expected.data(), std::int32_t(expected.size()));
      expected.resize(expected.size() / 2);
    }
    const auto spliced = dir.File("spliced.wav");
    test::WriteFile(spliced, WithChunksBeforeData(test::ReadFile(wav)));
    for (const auto& path : {wav, spliced}) {
      TWaveIn in;
      in.SetFileName(Str(path));
      ASSERT_TRUE(in.Valid()) << path;
      EXPECT_EQ(in.WavType(), f.type);
      EXPECT_EQ(in.GetChannels(), f.channels);
      EXPECT_EQ(in.GetSampleRate(), kRate);
      EXPECT_EQ(in.GetBitsPerSample(), f.bits);
      // 10000 is not a whole number of frames for every case, so requests get cut as well: 24-bit
      // stereo has 6-byte frames, and 10000 becomes 9996.
      const Bytes got = test::ReadAll(in, 10000);
      // Must stop the test when the sizes differ: std::mismatch below takes only the start of
      // expected and would read past its end if got were longer.
      ASSERT_EQ(got.size(), expected.size()) << path;
      EXPECT_TRUE(got == expected) << path << ": first difference at byte "
                                   << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
    }
  }
}

// Big-endian files (RIFX) as sox writes them (-B), against sox's own decode of each to
// little-endian samples: every width, float, G.711, and the extensible form sox uses for 24
// and 32 bits.
TEST(WaveInInterop, BigEndianFilesReadAsSoxDecodesThem) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  test::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::string> encoding;
    int channels;
    TWavType type;
    const char* delivered;   // sox's raw form of what the reader delivers (float data: as PCM32)
  } files[] = {
      {"u8 mono", {"-b", "8", "-e", "unsigned-integer"}, 1, TWavType::wtPCM, "u8"},
      {"s16 stereo", {"-b", "16"}, 2, TWavType::wtPCM, "s16"},
      {"s24 stereo", {"-b", "24"}, 2, TWavType::wtExtPCM, "s24"},
      {"s32 mono", {"-b", "32"}, 1, TWavType::wtExtPCM, "s32"},
      {"s16 6ch", {"-b", "16"}, 6, TWavType::wtExtPCM, "s16"},
      {"f32 stereo", {"-b", "32", "-e", "floating-point"}, 2, TWavType::wtIEEEFloat, "f32"},
      {"f64 mono", {"-b", "64", "-e", "floating-point"}, 1, TWavType::wtIEEEFloat, "f64"},
      {"a-law stereo", {"-e", "a-law"}, 2, TWavType::wtALaw, "s16"},
      {"u-law mono", {"-e", "u-law"}, 1, TWavType::wtMuLaw, "s16"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const auto wav = dir.File("rifx.wav");
    // The table is const, so the encoding is copied before -B is added. -B is an output option and
    // has to come before the path, where Write places the encoding.
    std::vector<std::string> encoding = f.encoding;
    encoding.push_back("-B");
    Write(PeerFile{f.name, TPeer::Sox, encoding, f.channels, "", f.type, 0}, wav);
    const Bytes head = test::ReadFile(wav);
    // Makes sure sox really wrote the big-endian form; otherwise the case could pass on an
    // ordinary little-endian file.
    ASSERT_TRUE(head.size() > 4 && std::memcmp(head.data(), "RIFX", 4) == 0);
    // sox decodes to little-endian samples of the file's encoding; G.711 to 16-bit PCM.
    const std::string kind = f.delivered;
    std::vector<std::string> args = {"sox", Str(wav), "-t", "raw", "-L"};
    // Without these options sox would keep the G.711 codes, one byte per sample, while the reader
    // delivers two bytes per sample.
    if (f.type == TWavType::wtALaw || f.type == TWavType::wtMuLaw) args.insert(args.end(), {"-e", "signed", "-b", "16"});
    args.push_back(Str(dir.File("sox.raw")));
    ASSERT_EQ(test::RunProgram(args), 0);
    Bytes expected = test::ReadFile(dir.File("sox.raw"));
    ASSERT_GT(expected.size(), 16384u);
    if (kind == "f32") {
      Float32ToPcm32InPlace(expected.data(), std::int32_t(expected.size()));
    } else if (kind == "f64") {
      Float64ToPcm32InPlace(expected.data(), std::int32_t(expected.size()));
      expected.resize(expected.size() / 2);
    }
    TWaveIn in;
    in.SetFileName(Str(wav));
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_TRUE(in.BigEndian());
    EXPECT_EQ(in.WavType(), f.type);
    EXPECT_EQ(in.GetChannels(), f.channels);
    EXPECT_EQ(in.GetSampleRate(), kRate);
    const Bytes got = test::ReadAll(in, 10000);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
  }
}

// ADPCM: our decode against each peer's decode to 16-bit PCM.
struct AdpcmFile {
  const char* name;
  TPeer writer;
  std::vector<std::string> encoding;
  int channels;
  TWavType type;
};

const AdpcmFile kAdpcmFiles[] = {
    {"sox ima mono", TPeer::Sox, {"-e", "ima-adpcm"}, 1, TWavType::wtDVIADPCM},
    {"sox ima stereo", TPeer::Sox, {"-e", "ima-adpcm"}, 2, TWavType::wtDVIADPCM},
    {"sox ms mono", TPeer::Sox, {"-e", "ms-adpcm"}, 1, TWavType::wtMSADPCM},
    {"sox ms stereo", TPeer::Sox, {"-e", "ms-adpcm"}, 2, TWavType::wtMSADPCM},
    {"ffmpeg ima mono", TPeer::Ffmpeg, {"-c:a", "adpcm_ima_wav"}, 1, TWavType::wtDVIADPCM},
    {"ffmpeg ima stereo", TPeer::Ffmpeg, {"-c:a", "adpcm_ima_wav"}, 2, TWavType::wtDVIADPCM},
    {"ffmpeg ms mono", TPeer::Ffmpeg, {"-c:a", "adpcm_ms"}, 1, TWavType::wtMSADPCM},
    {"ffmpeg ms stereo", TPeer::Ffmpeg, {"-c:a", "adpcm_ms"}, 2, TWavType::wtMSADPCM},
};

// Joins byte pairs into samples, low byte first whatever the host's order. An odd last byte is
// dropped, and empty input gives an empty result.
std::vector<std::int16_t> Samples16(const Bytes& b) {
  std::vector<std::int16_t> s(b.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = le::I16(&b[2 * i]);
  return s;
}

// The sum of products divided by the root of both energies: 1 means the same shape, whatever the
// level. For {1, 2} and {2, 4} it is 10 / sqrt(5 * 20) = 1. b must be at least as long as a. If
// either is all zeros the result is 0 / 0, not a number, which fails the caller's greater-than
// test.
double Correlation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
  long double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (long double)a[i] * b[i];
    aa += (long double)a[i] * a[i];
    bb += (long double)b[i] * b[i];
  }
  return double(ab / std::sqrt(aa * bb));
}

TEST(WaveInInterop, PeerAdpcmFilesDecodeLikeTheReferenceDecoders) {
  if (!HavePeers()) GTEST_SKIP() << "sox and ffmpeg are needed";
  test::TempDir dir;
  for (const auto& f : kAdpcmFiles) {
    SCOPED_TRACE(f.name);
    const auto wav = dir.File("peer.wav");
    Write(PeerFile{f.name, f.writer, f.encoding, f.channels, "", f.type, 16}, wav);
    TWaveIn in;
    in.SetFileName(Str(wav));
    ASSERT_TRUE(in.Valid());
    EXPECT_EQ(in.WavType(), f.type);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    EXPECT_EQ(in.GetChannels(), f.channels);
    const auto ours = Samples16(test::ReadAll(in));
    EXPECT_EQ(ours.size() * 2, std::size_t(in.TotalBytes));   // the fact count, all of it
    const bool ima = f.type == TWavType::wtDVIADPCM;
    // Exact peer: sox for IMA (within the clamp difference), ffmpeg for Microsoft ADPCM.
    for (TPeer peer : {TPeer::Sox, TPeer::Ffmpeg}) {
      SCOPED_TRACE(peer == TPeer::Sox ? "decoded by sox" : "decoded by ffmpeg");
      // sox needs explicit options here, since PeerDecode would leave the data in their ADPCM
      // encoding. If sox fails, ref stays empty and the size check that follows ends the test.
      auto ref = Samples16(peer == TPeer::Sox
                                     ? (test::RunProgram({"sox", Str(wav), "-t", "raw", "-e", "signed", "-b", "16",
                                                          Str(dir.File("ref.raw"))}) == 0
                                            ? test::ReadFile(dir.File("ref.raw"))
                                            : Bytes())
                                     : PeerDecode(TPeer::Ffmpeg, wav, "s16le", dir.File("ref.raw")));
      // We stop at the fact chunk's frame count; a peer may hand out the whole last block.
      ASSERT_LE(ours.size(), ref.size());
      // Sizes count samples of all channels, so the limit of 4082 equals 2041 stereo frames.
      // Together with the check above it allows extra samples at the end of ref only, which are
      // then cut off.
      EXPECT_LT(ref.size() - ours.size(), 2041u * 2);
      ref.resize(ours.size());
      const bool exactPeer = ima ? peer == TPeer::Sox : peer == TPeer::Ffmpeg;
      if (exactPeer) {
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
          const int d = std::abs(ours[i] - ref[i]);
          // Microsoft ADPCM must match exactly. IMA may differ by 1, or by 2 near full scale: a
          // reference of 1000 accepts 999 to 1001, and one of 32100 accepts 32098 to 32102.
          const int bound = ima ? (std::abs(int(ref[i])) > 32000 ? 2 : 1) : 0;
          if (d > bound) ADD_FAILURE() << "sample " << i << ": " << ours[i] << " vs " << ref[i];
          worst = std::max(worst, d);
          // One bad sample is enough to show the fault; without this a wrong decode would print a
          // line for nearly each sample.
          if (HasFailure()) break;
        }
        RecordProperty(std::string(f.name) + " worst difference", worst);
      } else {
        // The other peer may round differently, so only the shape of the signal is compared with
        // it.
        EXPECT_GT(Correlation(ours, ref), 0.9999);
      }
    }
  }
}

// G.711 files written by sox and ffmpeg (ffmpeg's six channels in the extensible form), and
// one of every code of each law: our decode against both peers' decode to 16-bit PCM, sample
// for sample.
TEST(WaveInInterop, G711FilesDecodeAsThePeersDecodeThem) {
  if (!HavePeers()) GTEST_SKIP() << "sox and ffmpeg are needed";
  test::TempDir dir;
  const struct {
    const char* name;
    TPeer writer;
    std::vector<std::string> encoding;
    int channels;
    TWavType type;
  } files[] = {
      {"sox a-law stereo", TPeer::Sox, {"-e", "a-law"}, 2, TWavType::wtALaw},
      {"sox u-law mono", TPeer::Sox, {"-e", "u-law"}, 1, TWavType::wtMuLaw},
      {"ffmpeg a-law mono", TPeer::Ffmpeg, {"-c:a", "pcm_alaw"}, 1, TWavType::wtALaw},
      {"ffmpeg mu-law stereo", TPeer::Ffmpeg, {"-c:a", "pcm_mulaw"}, 2, TWavType::wtMuLaw},
      {"ffmpeg a-law 6ch", TPeer::Ffmpeg, {"-c:a", "pcm_alaw"}, 6, TWavType::wtALaw},
  };
  std::vector<std::pair<std::string, TWavType>> cases;
  for (const auto& f : files) {
    // Files are named after their case because they are all written first and read in a later
    // loop; a shared name would leave only the last one.
    const auto wav = dir.File(std::string(f.name) + ".wav");
    Write(PeerFile{f.name, f.writer, f.encoding, f.channels, "", f.type, 16}, wav);
    cases.emplace_back(Str(wav), f.type);
  }
  Bytes codes(256 * 8);
  // The cast wraps at 256, so the 2048 bytes run through all 256 codes eight times.
  for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = std::uint8_t(i);
  for (const auto& [tag, type] : {std::pair{6, TWavType::wtALaw}, std::pair{7, TWavType::wtMuLaw}}) {
    const auto wav = dir.File("every code " + std::to_string(tag) + ".wav");
    test::WavBuilder().Fmt(std::uint16_t(tag), 1, 8000, 8).Data(codes).WriteTo(wav);
    cases.emplace_back(Str(wav), type);
  }
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    TWaveIn in;
    in.SetFileName(path);
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_EQ(in.WavType(), type);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    const Bytes ours = test::ReadAll(in, 10000);
    ASSERT_GT(ours.size(), 0u);
    // TotalBytes counts delivered bytes, not stored ones: the 2048 codes of the made-up files come
    // out as 4096 bytes.
    EXPECT_EQ(std::int64_t(ours.size()), in.TotalBytes);
    EXPECT_TRUE(ours == PeerDecode(TPeer::Ffmpeg, path, "s16le", dir.File("ref.raw"))) << "against ffmpeg";
    ASSERT_EQ(test::RunProgram({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", Str(dir.File("sox.raw"))}), 0);
    EXPECT_TRUE(ours == test::ReadFile(dir.File("sox.raw"))) << "against sox";
  }
}

// Extensible headers with more than the 40-byte form: bytes after the fields, an extension
// longer than 22 bytes (and an odd chunk size with its pad byte). The fields known are taken
// and the rest passed over, as ffmpeg reads them.
TEST(WaveInInterop, ExtensibleHeadersWithMoreBytesRead) {
  if (!HavePeers()) GTEST_SKIP() << "sox and ffmpeg are needed";
  test::TempDir dir;
  // cbSize, valid bits, channel mask, the PCM sub-format, then `more` bytes.
  const auto extension = [](std::uint16_t cbSize, std::size_t more) {
    // These 8 bytes and the 16 of the sub-format follow the 16 standard fmt bytes, which makes the
    // usual 40. cbSize counts what comes after itself: 32 covers 2 + 4 + 16 + 10 bytes. With
    // cbSize 23 and one more byte the chunk is 41 bytes long and needs a pad byte.
    Bytes e(8);
    le::PutU16(&e[0], cbSize);
    le::PutU16(&e[2], 16);
    le::PutU32(&e[4], 3);
    const Bytes guid = test::WavBuilder::SubFormatPcm();
    e.insert(e.end(), guid.begin(), guid.end());
    e.insert(e.end(), more, 0xA5);
    return e;
  };
  const Bytes pcm = test::Pattern(4 * 5000);
  const struct {
    const char* name;
    Bytes extra;
  } cases[] = {
      {"22-byte extension, 2 bytes after it", extension(22, 2)},
      {"22-byte extension, 8 bytes after it", extension(22, 8)},
      {"32-byte extension", extension(32, 10)},
      {"23-byte extension, odd chunk", extension(23, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = dir.File("ext.wav");
    // The LIST chunk right after the fmt chunk shows whether the extra bytes and the pad byte were
    // passed over exactly. A reader off by one would take the wrong bytes for the next chunk
    // header and miss the data.
    test::WavBuilder().Fmt(0xFFFE, 2, 44100, 16, 4, c.extra).List("after the fmt").Data(pcm).WriteTo(wav);
    TWaveIn in;
    in.SetFileName(Str(wav));
    ASSERT_TRUE(in.Valid()) << in.FailureReason();
    EXPECT_EQ(in.WavType(), TWavType::wtExtPCM);
    EXPECT_EQ(in.GetChannels(), 2);
    EXPECT_EQ(in.GetBitsPerSample(), 16);
    const Bytes ours = test::ReadAll(in);
    EXPECT_TRUE(ours == pcm);
    EXPECT_TRUE(ours == PeerDecode(TPeer::Ffmpeg, wav, "s16le", dir.File("ref.raw"))) << "against ffmpeg";
  }
}

// A kind the reader does not decode, as sox writes it, is refused by name.
TEST(WaveInInterop, GsmFileIsRefusedByName) {
  if (!HavePeers()) GTEST_SKIP() << "sox and ffmpeg are needed";
  test::TempDir dir;
  const auto wav = dir.File("gsm.wav");
  ASSERT_EQ(test::RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-e", "gsm-full-rate", Str(wav), "synth", "0.5",
                              "sine", "440"}),
            0);
  TWaveIn in;
  in.SetFileName(Str(wav));
  // The refusal shows as an input that is not valid, with a reason to read afterwards; no
  // exception is expected.
  EXPECT_FALSE(in.Valid());
  EXPECT_EQ(in.FailureReason(), "a GSM 6.10 WAV file: data of this format are not decoded");
}

}  // namespace
}  // namespace marvok
