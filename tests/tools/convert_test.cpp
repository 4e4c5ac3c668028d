// marvok-convert as users run it: the built program, its output, files and exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ground/LittleEndian.h"
#include "tests/support/Programs.h"
#include "tests/support/SineFit.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

// Runs the built converter as a separate process and checks its exit status, its two output
// streams and the bytes of the files it leaves. A typical test builds inputs in its own temporary
// folder, passes a command line to Convert and reads header fields at fixed offsets from the
// result. Exit status 0 stands for success, 1 for a run that failed and 2 for a request refused as
// bad usage. Since the streams are captured in the same folder under fixed names, a later call
// overwrites what an earlier one captured, and only the returned TResult keeps it.
extern char** environ;

namespace marvok::test {
namespace {

// Status stays -1 when the program could not be started or was ended by a signal, so it cannot be
// mistaken for an exit status.
struct TResult {
  int Status = -1;
  std::string Out, Err;
};

// Reads in binary, so the text compares exactly; a file that cannot be opened gives an empty
// string.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs marvok-convert with `args`, standard output and error captured through files.
TResult Convert(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer to the strings in `all`, which must not change or go away before the spawn.
  // The list ends with a null pointer, as posix_spawn requires.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto out = dir.File(".stdout"), err = dir.File(".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC clears what an earlier call in the same folder captured. With files instead of pipes
  // the child cannot block on a full pipe while the parent waits for it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  TResult r;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Without a child there is nothing to wait for, and r still holds -1.
  if (rc != 0) return r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Out = Slurp(out);
  r.Err = Slurp(err);
  return r;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Interleaved 16-bit samples. The channel number shifts the phase, so channels differ and a swap
// or a wrong mix would change the bytes.
Bytes Sine16(int channels, int frames) {
  std::vector<std::int16_t> s;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s.push_back(std::int16_t(std::lround(9000.0 * std::sin(0.05 * i + c))));
  return Pcm16(s);
}

std::string Path(const TempDir& d, const char* name) { return d.File(name).string(); }

// The durations follow from the data sizes: 66150 one-byte frames at 44100 Hz are 1.5 s; 4812
// frames of 16 bytes at 48000 Hz are 0.10025 s, shown as 0:00.100. The 64-bit float file is
// reported with 32 bits.
TEST(ConvertInfo, PrintsTheWindowsFiveLinesAndTheDurationOfEachFile) {
  TempDir d;
  WavBuilder().FmtPcm(1, 44100, 8).Data(Pattern(66150)).WriteTo(d.File("a.wav"));
  WavBuilder().FmtFloat(2, 48000, 64).Data(Pattern(16 * 4812)).WriteTo(d.File("f.wav"));
  const TResult r = Convert(d, {"info", Path(d, "a.wav"), Path(d, "f.wav")});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out,
            "Arquivo: \t" + Path(d, "a.wav") + "\nCanais: \t\t1 ch\nAmostragem: \t44100 hz\nBits: \t\t8 bits\n"
            "Formato: \tWindows PCM\nDuração: \t0:01.500\n"
            "\n"
            "Arquivo: \t" + Path(d, "f.wav") + "\nCanais: \t\t2 ch\nAmostragem: \t48000 hz\nBits: \t\t32 bits\n"
            "Formato: \tIEEE Float\nDuração: \t0:00.100\n");
  EXPECT_EQ(r.Err, "");
}

TEST(ConvertInfo, UnusableFilesAreReportedAndTheOthersStillDescribed) {
  TempDir d;
  WavBuilder().FmtPcm(2, 22050, 16).Data(Pattern(100)).WriteTo(d.File("good.wav"));
  WriteFile(d.File("bad.wav"), Pattern(300));
  const TResult r = Convert(d, {"info", Path(d, "bad.wav"), Path(d, "good.wav"), Path(d, "none.wav")});
  EXPECT_EQ(r.Status, 1);
  // The good file's block opens standard output although bad.wav came first on the command line,
  // so the failed file printed nothing there.
  EXPECT_EQ(r.Out.rfind("Arquivo: \t" + Path(d, "good.wav") + "\n", 0), 0u) << r.Out;
  // Not RIFF: the media decoder had its try too.
  EXPECT_NE(r.Err.find("marvok-convert: " + Path(d, "bad.wav") + ": not a WAV file, "), std::string::npos) << r.Err;
  EXPECT_NE(r.Err.find("marvok-convert: " + Path(d, "none.wav") + ": "), std::string::npos) << r.Err;
}

TEST(ConvertInfo, AdpcmFilesShowTheDecodedWidth) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), ima = Path(d, "ima.wav");
  WavBuilder().FmtPcm(2, 22050, 16).Data(Sine16(2, 3000)).WriteTo(in);
  ASSERT_EQ(Convert(d, {"convert", "--format", "ima-adpcm", in, ima}).Status, 0);
  const std::string ms = Path(d, "ms.wav");
  // One block of 256 bytes holds 500 mono frames in Microsoft ADPCM: two in the 7-byte block
  // header and two in each of the other 249 bytes.
  WavBuilder().FmtMsAdpcm(1, 22050, 256, 500).Fact(500).Data(Bytes(256, 0)).WriteTo(ms);
  const TResult r = Convert(d, {"info", ima, ms});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Bits: \t\t16 bits\nFormato: \tDVI IMA ADPCM\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Bits: \t\t16 bits\nFormato: \tMicrosoft ADPCM\n"), std::string::npos) << r.Out;
}

TEST(ConvertRun, CopiesTheDataAndAppends) {
  TempDir d;
  const Bytes a = Sine16(2, 5000), b = Sine16(2, 1234);
  const std::string in1 = Path(d, "in1.wav"), in2 = Path(d, "in2.wav"), out = Path(d, "out.wav");
  WavBuilder().FmtPcm(2, 44100, 16).List("peer").Data(a).WriteTo(in1);
  WavBuilder().FmtPcm(2, 44100, 16).Data(b).WriteTo(in2);
  TResult r = Convert(d, {"convert", in1, out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  Bytes f = ReadFile(out);
  // Exactly a 44-byte header and the samples: the extra chunk of in1.wav is not carried over.
  ASSERT_EQ(f.size(), 44 + a.size());
  EXPECT_EQ(Bytes(f.begin() + 44, f.end()), a);

  r = Convert(d, {"convert", "--append", in2, out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  f = ReadFile(out);
  ASSERT_EQ(f.size(), 44 + a.size() + b.size());
  // Offset 40 is the size field of the data chunk. Appending has to raise it to cover both inputs,
  // or readers would stop after the first.
  EXPECT_EQ(le::U32(&f[40]), a.size() + b.size());
  EXPECT_EQ(Bytes(f.begin() + 44 + std::ptrdiff_t(a.size()), f.end()), b);
}

TEST(ConvertRun, HeaderKindFollowsPlainHeader) {
  TempDir d;
  const std::string in = Path(d, "in.wav");
  WavBuilder().FmtPcm(3, 48000, 24).Data(Pattern(9 * 100)).WriteTo(in);
  ASSERT_EQ(Convert(d, {"convert", in, Path(d, "ext.wav")}).Status, 0);
  ASSERT_EQ(Convert(d, {"convert", "--plain-header", in, Path(d, "plain.wav")}).Status, 0);
  // 0xFFFE marks the extensible header, whose format chunk is 24 bytes longer than the plain one,
  // hence 68 bytes before the data instead of 44. The 900 data bytes are 100 frames of three
  // 3-byte samples.
  EXPECT_EQ(le::U16(&ReadFile(d.File("ext.wav"))[20]), 0xFFFE);
  EXPECT_EQ(ReadFile(d.File("ext.wav")).size(), 68u + 900u);
  EXPECT_EQ(le::U16(&ReadFile(d.File("plain.wav"))[20]), 1);
  EXPECT_EQ(ReadFile(d.File("plain.wav")).size(), 44u + 900u);
}

TEST(ConvertRun, ImaAdpcmWithBlockSize) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), out = Path(d, "out.wav");
  WavBuilder().FmtPcm(1, 22050, 16).Data(Sine16(1, 2000)).WriteTo(in);
  const TResult r = Convert(d, {"convert", "--format", "ima-adpcm", "--block-size", "256", in, out});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Bytes f = ReadFile(out);
  EXPECT_EQ(le::U16(&f[20]), 0x11);
  // Offset 32 is the block size and offset 48 the frame count in the fact chunk. That count is the
  // true 2000, although the four blocks have room for 2020.
  EXPECT_EQ(le::U16(&f[32]), 256);
  EXPECT_EQ(le::U32(&f[48]), 2000u);
  // A mono block has one sample in its 4-byte header and two in each of the other 252 bytes, which
  // makes 505. The last block is written at full size.
  EXPECT_EQ(f.size(), 60u + 4u * 256u);   // 2000 frames in blocks of 505
}

// IMA ADPCM requests that only the input's channel count makes impossible are refused before
// OUTPUT is opened: an existing OUTPUT keeps its content.
TEST(ConvertRun, ImpossibleImaAdpcmRequestsLeaveOutputAsItWas) {
  TempDir d;
  const std::string stereo = Path(d, "stereo.wav"), wide = Path(d, "wide.wav"), out = Path(d, "out.wav");
  WavBuilder().FmtPcm(2, 22050, 16).Data(Sine16(2, 300)).WriteTo(stereo);
  WavBuilder().FmtPcm(3, 22050, 16).Data(Sine16(3, 300)).WriteTo(wide);
  const Bytes before = WavBuilder().FmtPcm(1, 8000, 8).Data(Pattern(100)).Build();
  // Stereo IMA ADPCM alternates 4-byte groups per channel, so a block must be a multiple of 8: 260
  // would do for mono but not here. The second case fails on its three channels, with no block
  // size given.
  const std::vector<std::vector<std::string>> cases = {
      {"convert", "--format", "ima-adpcm", "--block-size", "260", stereo, out},
      {"convert", "--format", "ima-adpcm", wide, out},
  };
  for (const auto& args : cases) {
    // The last but one argument is the input, which tells the cases apart.
    SCOPED_TRACE(args[args.size() - 2]);
    WriteFile(out, before);
    const TResult r = Convert(d, args);
    // Status 2, as for bad usage, although the conflict shows only once the input's header has
    // been read.
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err.rfind("marvok-convert: ", 0), 0u) << r.Err;
    EXPECT_EQ(ReadFile(out), before);
  }
}

// The field order matters: FormatOf and the table of cases fill this struct by position.
struct TFormat {
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
  std::uint32_t dataBytes;
};

// The offsets hold only for a 44-byte header with the data chunk straight after a 16-byte format
// chunk. A longer header would put other fields at offset 40, which is why the 24-bit and 32-bit
// cases ask for --plain-header.
TFormat FormatOf(const Bytes& f) {
  return {le::U16(&f[22]), le::U32(&f[24]), le::U16(&f[34]), le::U32(&f[40])};
}

// --rate, --bits and --channels reach the resampler and the converter.
TEST(ConvertRun, RateWidthAndChannelOptions) {
  TempDir d;
  const std::string in = Path(d, "in.wav");
  // 19200 frames, or 0.4 s. At 44100 Hz they become 19200 x 44100 / 48000 = 17640 frames, which is
  // the 2 * 8820 in the table; the last factor there is the bytes per frame.
  WavBuilder().FmtPcm(2, 48000, 16).Data(Sine16(2, 2 * 9600)).WriteTo(in);
  struct TCase {
    std::vector<std::string> options;
    TFormat expected;
  };
  const std::vector<TCase> cases = {
      {{"--bits", "8", "--channels", "1"}, {1, 48000, 8, 2 * 9600}},
      {{"--rate", "44100"}, {2, 44100, 16, 2 * 8820 * 4}},   // a fifth of a second: 9600 -> 8820
      {{"--rate=44100", "--bits=24", "--channels=1", "--plain-header"}, {1, 44100, 24, 2 * 8820 * 3}},
      {{"--channels", "2", "--bits", "32", "--plain-header"}, {2, 48000, 32, 2 * 9600 * 8}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options.front());
    const std::string out = Path(d, "out.wav");
    std::vector<std::string> args = {"convert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, out});
    const TResult r = Convert(d, args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    const Bytes f = ReadFile(out);
    const TFormat got = FormatOf(f);
    EXPECT_EQ(got.channels, c.expected.channels);
    EXPECT_EQ(got.rate, c.expected.rate);
    EXPECT_EQ(got.bits, c.expected.bits);
    EXPECT_EQ(got.dataBytes, c.expected.dataBytes);
    // Nothing may follow the data, so the size in the header and the size on disk have to agree.
    EXPECT_EQ(f.size(), 44 + got.dataBytes);
  }
}

// --resampler soxr takes the high-quality resampler: a 1 kHz sine from 8000 Hz comes out
// clean and exactly as long as the ratio says; --resampler builtin is the default, byte for byte.
TEST(ConvertRun, TheResamplerOption) {
  TempDir d;
  const std::string in = Path(d, "in.wav");
  std::vector<std::int16_t> sine;
  for (int i = 0; i < 8002; ++i) sine.push_back(std::int16_t(std::lround(29000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
  WavBuilder().FmtPcm(1, 8000, 16).Data(Pcm16(sine)).WriteTo(in);
  // Runs share one out.wav, so the bytes are returned before the next run replaces them.
  auto run = [&](std::vector<std::string> options) {
    const std::string out = Path(d, "out.wav");
    std::vector<std::string> args = {"convert", "--rate", "44100"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {in, out});
    const TResult r = Convert(d, args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    return ReadFile(out);
  };
  // The run without the option is the reference for the explicit `builtin`.
  const Bytes builtin = run({});
  EXPECT_TRUE(run({"--resampler", "builtin"}) == builtin);
  const Bytes soxr = run({"--resampler=soxr"});
  ASSERT_EQ(FormatOf(soxr).dataBytes, 2u * 44111);   // 8002 x 44100 / 8000 = 44111.0
  std::vector<std::int32_t> samples;
  for (std::size_t i = 44; i + 1 < soxr.size(); i += 2) samples.push_back(le::I16(&soxr[i]));
  // The two limits lie far apart on purpose of the check: above 85 dB here and below 40 dB for the
  // built-in resampler. If the option were ignored, both outputs would be the same and one of the
  // limits would fail.
  EXPECT_GT(FitSine(samples, 1, 0, 44100, 1000, 4410, samples.size() - 4410).SinadDb, 85);
  std::vector<std::int32_t> rough;
  for (std::size_t i = 44; i + 1 < builtin.size(); i += 2) rough.push_back(le::I16(&builtin[i]));
  EXPECT_LT(FitSine(rough, 1, 0, 44100, 1000, 4410, rough.size() - 4410).SinadDb, 40);
}

// Without --rate the resampler passes the data through, byte for byte, also for files with
// more channels than it serves; an 8-bit input is widened for IMA ADPCM rather than refused.
TEST(ConvertRun, DefaultsKeepTheInputAsItIs) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), wide = Path(d, "wide.wav"), small = Path(d, "small.wav");
  // wideData is 500 frames of ten 2-byte samples.
  const Bytes data = Sine16(2, 9999), wideData = Pattern(10 * 2 * 500);
  WavBuilder().FmtPcm(2, 44100, 16).Data(data).WriteTo(in);
  WavBuilder().FmtPcm(10, 48000, 16).Data(wideData).WriteTo(wide);
  WavBuilder().FmtPcm(1, 22050, 8).Data(Pattern(3000)).WriteTo(small);
  ASSERT_EQ(Convert(d, {"convert", in, Path(d, "o1.wav")}).Status, 0);
  const Bytes original = ReadFile(in), copy = ReadFile(d.File("o1.wav"));
  // The input's own first 44 bytes are expected back, so the header is compared as well as the
  // samples.
  EXPECT_EQ(copy, Concat(Bytes(original.begin(), original.begin() + 44), data));
  // --plain-header keeps the data at offset 44, where the comparison below starts.
  ASSERT_EQ(Convert(d, {"convert", "--plain-header", wide, Path(d, "o2.wav")}).Status, 0);
  const Bytes wideCopy = ReadFile(d.File("o2.wav"));
  EXPECT_EQ(Bytes(wideCopy.begin() + 44, wideCopy.end()), wideData);
  const TResult r = Convert(d, {"convert", "--format", "ima-adpcm", small, Path(d, "o3.wav")});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const Bytes ima = ReadFile(d.File("o3.wav"));
  EXPECT_EQ(le::U16(&ima[20]), 0x11);
  // The input has one byte per frame, so its 3000 bytes must be counted as 3000 frames.
  EXPECT_EQ(le::U32(&ima[48]), 3000u);
}

// A WAV file of known length needs no seek: OUTPUT may be a pipe.
TEST(ConvertRun, WritesIntoAPipe) {
  TempDir d;
  const std::string in = Path(d, "in.wav");
  WavBuilder().FmtPcm(2, 44100, 16).Data(Sine16(2, 3000)).WriteTo(in);
  std::string piped;
  ASSERT_EQ(RunProgram({std::string(MARVOK_BIN_DIR) + "/marvok-convert", "convert", in, "/dev/stdout"}, &piped), 0);
  // A conversion with default options reproduces such an input exactly, so the input itself serves
  // as the expected output.
  EXPECT_EQ(Bytes(piped.begin(), piped.end()), ReadFile(in));
}

// Failures of the run: exit 1, the pipeline's message after the file name, OUTPUT unchanged.
TEST(ConvertRun, FailuresExitWithOneAndChangeNothing) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), out = Path(d, "out.wav"), bad = Path(d, "bad.wav");
  WavBuilder().FmtPcm(1, 44100, 16).Data(Pattern(200)).WriteTo(in);
  // Differs from in.wav in channels, rate and width, so appending to it cannot work.
  const Bytes other = WavBuilder().FmtPcm(2, 8000, 8).Data(Pattern(100)).Build();
  WriteFile(bad, Pattern(500));

  // OUTPUT is written once for all three runs; the check after one run also confirms the starting
  // point of the next.
  WriteFile(out, other);
  TResult r = Convert(d, {"convert", "--append", in, out});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "marvok-convert: " + out + ": Cannot append data in different audio format.\n");
  EXPECT_EQ(ReadFile(out), other);

  // Here the message names the input, while the failed append above named OUTPUT.
  r = Convert(d, {"convert", bad, out});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find(bad + ": "), std::string::npos) << r.Err;
  EXPECT_EQ(ReadFile(out), other);

  r = Convert(d, {"convert", Path(d, "missing.wav"), out});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadFile(out), other);
}

TEST(ConvertRun, RefusesToWriteOverItsInput) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), link = Path(d, "link.wav");
  const Bytes original = WavBuilder().FmtPcm(1, 44100, 16).Data(Pattern(200)).Build();
  WriteFile(in, original);
  std::filesystem::create_symlink(in, link);
  // Three spellings of one file: the same path, a symbolic link and a path with a '.' in it.
  // Comparing the strings would catch only the first.
  for (const std::string& output : {in, link, (d.Path() / "." / "in.wav").string()}) {
    for (bool append : {false, true}) {
      std::vector<std::string> args = {"convert", in, output};
      // The option goes in after the command word, which has to stay first.
      if (append) args.insert(args.begin() + 1, "--append");
      const TResult r = Convert(d, args);
      EXPECT_EQ(r.Status, 1) << output;
      EXPECT_NE(r.Err.find("input"), std::string::npos) << r.Err;
      // The content is checked after both modes, since replacing and appending would damage the
      // input in different ways.
      EXPECT_EQ(ReadFile(in), original);
    }
  }
}

TEST(ConvertUsage, BadCommandLinesExitWithTwoAndOneLine) {
  TempDir d;
  const std::string in = Path(d, "in.wav"), out = Path(d, "out.wav");
  WavBuilder().FmtPcm(1, 44100, 16).Data(Pattern(200)).WriteTo(in);
  // in.wav is a valid file, so the refusals come from the command line alone. Some values are
  // well-formed but out of range, such as a rate of 4. Others clash with another option: a block
  // size without IMA ADPCM, or 8 bits with it. 510 is no multiple of 4, and --append takes no
  // value.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"play", in},
      {"info"},
      {"convert", in},
      {"convert", in, out, Path(d, "third.wav")},
      {"convert", "--loud", in, out},
      {"convert", "--bits", "12", in, out},
      {"convert", "--bits", in, out},
      {"convert", "--channels", "3", in, out},
      {"convert", "--rate", "0", in, out},
      {"convert", "--rate", "4", in, out},
      {"convert", "--rate", "44.1k", in, out},
      {"convert", "--rate", "99999999", in, out},
      {"convert", "--format", "mp3", in, out},
      {"convert", "--format", "ima-adpcm", "--block-size", "510", in, out},
      {"convert", "--format", "ima-adpcm", "--block-size", "0", in, out},
      {"convert", "--format", "ima-adpcm", "--block-size", "4", in, out},
      {"convert", "--format", "ima-adpcm", "--block-size", "8192", in, out},
      {"convert", "--block-size", "256", in, out},
      {"convert", "--format", "ima-adpcm", "--bits", "8", in, out},
      {"convert", "--append=yes", in, out},
  };
  for (const auto& args : cases) {
    // The joined arguments label a failure; for the first case, the program run with no arguments,
    // the label is empty.
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const TResult r = Convert(d, args);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err.rfind("marvok-convert: ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find("\nTry 'marvok-convert --help' for more information.\n"), std::string::npos) << r.Err;
    // Two line ends mean one line of message and the hint, with no usage text after them.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 2) << r.Err;
    // No case may create OUTPUT. The path is shared, so a file left by one case would make the
    // later ones fail too.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(ConvertUsage, HelpGoesToStandardOutput) {
  TempDir d;
  // The command has no files, which without --help is an error with status 2; the request for help
  // has to win over that check.
  const TResult r = Convert(d, {"convert", "--help"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("Usage: marvok-convert"), std::string::npos);
  EXPECT_NE(r.Out.find("--block-size"), std::string::npos);
  EXPECT_EQ(r.Err, "");
}

}  // namespace
}  // namespace marvok::test
