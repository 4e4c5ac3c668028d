// marvok-convert on compressed input made by a peer encoder, its output read by sox, and
// its output to a pipe read by sox, ffmpeg and itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>

#include "ground/LittleEndian.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";

std::string SoxInfo(const std::filesystem::path& file, const std::string& option) {
  std::string out;
  EXPECT_EQ(RunProgram({"sox", "--i", option, file.string()}, &out), 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The data chunk of a RIFF file.
Bytes DataChunkOf(const Bytes& file) {
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    const std::size_t size = le::U32(&file[at + 4]);
    if (std::equal(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(at + 4), "data"))
      return Bytes(file.begin() + std::ptrdiff_t(at + 8), file.begin() + std::ptrdiff_t(std::min(at + 8 + size, file.size())));
    at += 8 + size + (size & 1);
  }
  return {};
}

// A big-endian file (RIFX, as sox -B writes it) converts to the samples sox decodes from it,
// not to the byte-swapped noise the media decoder would make of it.
TEST(ConvertPeers, BigEndianWavConvertsAsSoxDecodesIt) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  TempDir d;
  for (const char* bits : {"16", "24"}) {
    SCOPED_TRACE(bits);
    const std::string rifx = d.File("rifx.wav").string(), out = d.File("out.wav").string();
    ASSERT_EQ(RunProgram({"sox", "-n", "-r", "22050", "-c", "2", "-b", bits, "-B", rifx, "synth", "0.7", "sine", "300-3000",
                          "sine", "440", "gain", "-1"}),
              0);
    const std::string raw = d.File("sox.raw").string();
    ASSERT_EQ(RunProgram({"sox", rifx, "-t", "raw", "-e", "signed", "-L", raw}), 0);
    ASSERT_EQ(RunProgram({Program, "convert", "-q", rifx, out}), 0);
    const Bytes expected = ReadFile(raw);
    ASSERT_GT(expected.size(), 0u);
    EXPECT_TRUE(DataChunkOf(ReadFile(out)) == expected);
  }
}

TEST(ConvertPeers, Mp3InputGoesThroughTheMediaDecoder) {
  if (!HaveProgram("lame") || !HaveProgram("sox")) GTEST_SKIP() << "lame and sox are needed";
  if (!std::filesystem::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so"))
    GTEST_SKIP() << "the media decoder module is not built";
  TempDir d;
  std::vector<std::int16_t> s;
  for (int i = 0; i < 44100; ++i)
    for (int c = 0; c < 2; ++c) s.push_back(std::int16_t(std::lround(8000 * std::sin(0.03 * i + c))));
  WavBuilder().FmtPcm(2, 44100, 16).Data(Pcm16(s)).WriteTo(d.File("in.wav"));
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", d.File("in.wav").string(), d.File("in.mp3").string()}), 0);

  ASSERT_EQ(RunProgram({Program, "convert", d.File("in.mp3").string(), d.File("plain.wav").string()}), 0);
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-c"), "2");
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-r"), "44100");
  EXPECT_EQ(SoxInfo(d.File("plain.wav"), "-b"), "16");
  EXPECT_GE(std::stol(SoxInfo(d.File("plain.wav"), "-s")), 44100);

  // A decoder's length is an estimate, not a promise: an ordinary MP3 ends without a warning.
  std::string said;
  ASSERT_EQ(RunProgram({"sh", "-c", "\"$0\" convert -q \"$1\" \"$2\" 2>&1", Program, d.File("in.mp3").string(),
                        d.File("quiet.wav").string()},
                       &said),
            0);
  EXPECT_EQ(said, "");

  // The product's standard form.
  ASSERT_EQ(RunProgram({Program, "convert", "--bits", "8", "--channels", "1", "--rate", "44100",
                        d.File("in.mp3").string(), d.File("std.wav").string()}),
            0);
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-c"), "1");
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-b"), "8");
  EXPECT_EQ(SoxInfo(d.File("std.wav"), "-e"), "Unsigned Integer PCM");

  // A text file with an MP3 name is neither WAV nor decodable: exit 1, nothing written.
  WriteFile(d.File("text.mp3"), Bytes{'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n'});
  EXPECT_EQ(RunProgram({Program, "convert", d.File("text.mp3").string(), d.File("none.wav").string()}), 1);
  EXPECT_FALSE(std::filesystem::exists(d.File("none.wav")));
}


// What `info --json` prints, parsed by Python's json module, against ffprobe's view of the
// same file. Prints "ok" or the fields that differ.
const char* const CompareWithFfprobe = R"(
import json, subprocess, sys
ours = json.loads(sys.argv[1])
probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", "-show_format",
                                   sys.argv[2]], check=True, capture_output=True, text=True).stdout)
stream, form = probe["streams"][0], probe["format"]
bad = []
def same(name, want, got):
    if want != got: bad.append("%s: ffprobe %r, ours %r" % (name, want, got))
same("channels", stream["channels"], ours["channels"])
same("rate", int(stream["sample_rate"]), ours["rate"])
if stream["codec_name"].startswith("pcm_"):
    same("bits", stream["bits_per_sample"], ours["bits"])
    same("frames", stream["duration_ts"], ours["frames"])
    same("duration", round(float(stream["duration"]), 6), ours["duration"])
else:
    if abs(float(form["duration"]) - ours["duration"]) > 0.02:
        bad.append("duration: ffprobe %s, ours %s" % (form["duration"], ours["duration"]))
    if abs(ours["frames"] / ours["rate"] - ours["duration"]) > 1e-6: bad.append("frames and duration disagree")
for key, value in form.get("tags", {}).items():
    if key in ("title", "artist", "album"): same("tag " + key, value, ours.get("tags", {}).get(key))
print("ok" if not bad else "\n".join(bad))
)";

TEST(ConvertPeers, InfoJsonAgreesWithFfprobe) {
  if (!HaveProgram("ffprobe") || !HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "ffprobe, sox and lame are needed";
  if (!std::filesystem::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so"))
    GTEST_SKIP() << "the media decoder module is not built";
  TempDir d;
  const std::string wav = d.File("tone.wav").string(), mp3 = d.File("tone.mp3").string();
  ASSERT_EQ(RunProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "24", wav, "synth", "1.37", "sine", "440"}), 0);
  // lame converts its tag arguments from the locale's character set (under C it cuts the title
  // at the "ç"): UTF-8 here, whatever the login's locale.
  ASSERT_EQ(RunProgram({"env", "LC_ALL=C.UTF-8", "lame", "--quiet", "-b", "128", "--tt", "Canção \"um\"", "--ta",
                        "Artista\\Nome", wav, mp3}), 0);
  for (const std::string& file : {wav, mp3}) {
    SCOPED_TRACE(file);
    std::string json;
    ASSERT_EQ(RunProgram({Program, "info", "--json", file}, &json), 0);
    ASSERT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;   // one object, one line
    std::string verdict;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", CompareWithFfprobe, json, file}, &verdict), 0) << json;
    EXPECT_EQ(verdict, "ok\n") << json;
  }
  std::string json;
  ASSERT_EQ(RunProgram({Program, "info", "--json", mp3}, &json), 0);
  EXPECT_NE(json.find(R"("title": "Canção \"um\"")"), std::string::npos) << "the title lame was given: " << json;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The frame count `info --json` gives for a file.
std::int64_t InfoFrames(const std::string& file) {
  std::string json;
  EXPECT_EQ(RunProgram({Program, "info", "--json", file}, &json), 0) << file;
  std::smatch m;
  if (!std::regex_search(json, m, std::regex("\"frames\": ([0-9]+)"))) return -1;
  return std::stoll(m[1]);
}

// Frames of a raw file of 16-bit mono samples.
std::int64_t MonoFrames(const std::filesystem::path& raw) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(raw, ec);
  return ec ? -1 : std::int64_t(size / 2);
}

// `command` run by the shell in the folder `d`.
TToolResult RunIn(const TempDir& d, const std::string& command) {
  return RunShell("cd " + Quoted(d.Path().string()) + " && " + command, d.Path());
}

// `marvok-convert convert ARGS INPUT -` piped into `reader` in the folder `d`, with the exit
// statuses of both sides and what the pipeline said on standard error.
struct TPiped {
  std::string Writer, Reader, Err;
};

TPiped ConvertInto(const TempDir& d, const std::string& args, const std::string& input, const std::string& reader) {
  const TToolResult r = RunIn(d, "{ " + ShellWord(Program) + " convert -q " + args + " " + Quoted(input) +
                                     " -; echo $? >writer.status; } | { " + reader + "; echo $? >reader.status; }");
  return {SlurpText(d.File("writer.status")), SlurpText(d.File("reader.status")), r.Err};
}

enum class TEstimate { Short, Long, None };

// A decoder's length is an estimate, and a header sent down a pipe cannot be patched: the
// stream must say "length unknown" (0xFFFFFFFF) and hold every frame, so that each reader
// takes the data to its end.
TEST(ConvertPeers, AStreamOfAnEstimatedLengthCarriesEveryFrameToEachReader) {
  for (const char* tool : {"lame", "sox", "ffmpeg", "ffprobe"})
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is needed";
  if (!std::filesystem::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so"))
    GTEST_SKIP() << "the media decoder module is not built";
  TempDir d;
  auto shell = [&](const std::string& command) {
    const TToolResult r = RunIn(d, command);
    ASSERT_EQ(r.Status, 0) << command << "\n" << r.Err;
  };
  const std::string loud = d.File("loud.wav").string(), quiet = d.File("quiet.wav").string();
  shell("sox -n -r 44100 -c 2 " + Quoted(loud) + " synth 20 pinknoise vol 0.5");
  shell("sox -n -r 44100 -c 2 " + Quoted(quiet) + " synth 3 sine 440 gain -30");
  // Without a Xing frame (-t) a VBR file's length comes from its first frames' rate: a loud
  // start makes it short, a quiet start long. Through a pipe FLAC and Matroska hold none.
  shell("sox " + Quoted(loud) + " " + Quoted(quiet) + " ends-quiet.wav && lame --quiet -V 2 -t ends-quiet.wav short.mp3");
  shell("sox " + Quoted(quiet) + " " + Quoted(loud) + " starts-quiet.wav && lame --quiet -V 2 -t starts-quiet.wav long.mp3");
  shell("sox -r 44100 -c 2 -n -b 16 odd.wav synth 220501s sine 300 sine 500 gain -3");   // an odd frame count
  shell("ffmpeg -v error -i odd.wav -f flac - | cat >piped.flac");
  shell("ffmpeg -v error -i odd.wav -c:a flac -f matroska - | cat >piped.mka");

  struct TCase {
    const char* File;
    TEstimate Estimate;
    const char* Args;
    bool OddData;   // 8-bit mono of an odd frame count: no pad byte may follow an unknown length
  };
  const TCase cases[] = {
      {"short.mp3", TEstimate::Short, "", false},
      {"long.mp3", TEstimate::Long, "", false},
      {"piped.flac", TEstimate::None, "-b 8 -c 1", true},
      {"piped.mka", TEstimate::None, "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string file = d.File(c.File).string();
    shell("ffmpeg -v error -i " + Quoted(file) + " -f s16le -ac 1 decoded.raw -y");
    const std::int64_t decoded = MonoFrames(d.File("decoded.raw"));
    ASSERT_GT(decoded, 44100);
    if (c.OddData) {
      ASSERT_EQ(decoded % 2, 1);
    }
    const std::int64_t estimate = InfoFrames(file);
    switch (c.Estimate) {
      case TEstimate::Short: ASSERT_LT(estimate, decoded * 9 / 10); break;
      case TEstimate::Long: ASSERT_GT(estimate, decoded * 11 / 10); break;
      case TEstimate::None: ASSERT_EQ(estimate, 0); break;
    }

    TPiped p = ConvertInto(d, c.Args, file, "sox -t wav - -t raw -e signed -b 16 -c 1 sox.raw");
    EXPECT_EQ(p.Writer, "0\n") << p.Err;
    EXPECT_EQ(p.Reader, "0\n") << p.Err;
    EXPECT_EQ(MonoFrames(d.File("sox.raw")), decoded);

    p = ConvertInto(d, c.Args, file, "ffmpeg -v error -i - -f s16le -ac 1 ffmpeg.raw -y");
    EXPECT_EQ(p.Writer, "0\n") << p.Err;
    EXPECT_EQ(p.Reader, "0\n") << p.Err;
    EXPECT_EQ(MonoFrames(d.File("ffmpeg.raw")), decoded);

    // Kept as it came, the stream says the sizes are unknown; our reader takes its data to
    // the end, from the file and from a pipe.
    p = ConvertInto(d, c.Args, file, "cat >stream.wav");
    EXPECT_EQ(p.Writer, "0\n") << p.Err;
    const Bytes stream = ReadFile(d.File("stream.wav"));
    ASSERT_GE(stream.size(), 44u);
    EXPECT_EQ(le::U32(&stream[4]), 0xFFFFFFFFu);
    EXPECT_EQ(le::U32(&stream[40]), 0xFFFFFFFFu);
    EXPECT_EQ(InfoFrames(d.File("stream.wav").string()), decoded);
    p = ConvertInto(d, c.Args, file, ShellWord(Program) + " convert -q - back.wav");
    EXPECT_EQ(p.Writer, "0\n") << p.Err;
    EXPECT_EQ(p.Reader, "0\n") << p.Err;
    EXPECT_EQ(InfoFrames(d.File("back.wav").string()), decoded);
  }
}

// A WAV input's length is exact, also after the resampler's rounding: the stream states its
// sizes, so that sox reads it without a warning, and it is the file the same run writes.
TEST(ConvertPeers, AStreamOfAnExactLengthStatesItsSizes) {
  if (!HaveProgram("sox")) GTEST_SKIP() << "sox is needed";
  TempDir d;
  std::vector<std::int16_t> s;
  for (int i = 0; i < 22051; ++i)
    for (int c = 0; c < 2; ++c) s.push_back(std::int16_t(std::lround(7000 * std::sin(0.02 * i + c))));
  const std::string in = d.File("in.wav").string();
  WavBuilder().FmtPcm(2, 22050, 16).Data(Pcm16(s)).WriteTo(in);
  for (const std::string args : {"", "-b 8 -c 1", "-r 44100 -b 8 -c 1", "-r 8000"}) {
    SCOPED_TRACE(args);
    const TPiped p = ConvertInto(d, args, in, "cat >stream.wav");
    EXPECT_EQ(p.Writer, "0\n") << p.Err;
    ASSERT_EQ(RunIn(d, ShellWord(Program) + " convert -q " + args + " " + Quoted(in) + " file.wav").Status, 0);
    const Bytes stream = ReadFile(d.File("stream.wav"));
    EXPECT_EQ(stream, ReadFile(d.File("file.wav")));
    ASSERT_GE(stream.size(), 44u);
    const std::uint32_t data = le::U32(&stream[40]);
    EXPECT_EQ(le::U32(&stream[4]), stream.size() - 8);
    EXPECT_EQ(data + (data & 1), stream.size() - 44);
    const TToolResult r = RunIn(d, "sox -t wav - -n <stream.wav");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
  }
}

}  // namespace
}  // namespace marvok::test
