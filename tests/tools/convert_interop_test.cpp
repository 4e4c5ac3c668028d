// marvok-convert on compressed input made by a peer encoder, its output read by sox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

namespace marvok::test {
namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";

std::string SoxInfo(const std::filesystem::path& file, const std::string& option) {
  std::string out;
  EXPECT_EQ(RunProgram({"sox", "--i", option, file.string()}, &out), 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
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
  ASSERT_EQ(RunProgram({"lame", "--quiet", "-b", "128", "--tt", "Canção \"um\"", "--ta", "Artista\\Nome", wav, mp3}), 0);
  for (const std::string& file : {wav, mp3}) {
    SCOPED_TRACE(file);
    std::string json;
    ASSERT_EQ(RunProgram({Program, "info", "--json", file}, &json), 0);
    ASSERT_EQ(std::count(json.begin(), json.end(), '\n'), 1) << json;   // one object, one line
    std::string verdict;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", CompareWithFfprobe, json, file}, &verdict), 0) << json;
    EXPECT_EQ(verdict, "ok\n") << json;
  }
}

}  // namespace
}  // namespace marvok::test
