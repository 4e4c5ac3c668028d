// `marvok-convert standard` on a folder of mixed files made by sox and lame, four at a time:
// each result is the window's, byte for byte, and a corrupt file is reported alone.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

struct TSource {
  std::string Name;
  std::string SoxFormat;   // sox output options
  double Seconds;
};

// The window's steps one after the other through the separate programs: a WAV file made
// 16-bit mono 44100 Hz (an MP3 decoded as it is), levelled to 100%, made 8-bit mono 44100 Hz.
Bytes WindowSteps(const fs::path& input, const fs::path& work, const fs::path& scratch) {
  const fs::path first = work / "first.wav", result = work / "result.wav";
  std::vector<std::string> pass = {"convert", "-q"};
  if (input.extension() == ".wav") pass.insert(pass.end(), {"-b", "16", "-c", "1", "-r", "44100"});
  pass.insert(pass.end(), {input.string(), first.string()});
  EXPECT_EQ(RunTool("marvok-convert", pass, scratch).Status, 0);
  EXPECT_EQ(RunTool("normalize", {"-q", "-m", "100%", first.string()}, scratch).Status, 0);
  EXPECT_EQ(RunTool("marvok-convert", {"convert", "-q", "-b", "8", "-c", "1", "-r", "44100", first.string(), result.string()},
                    scratch)
                .Status,
            0);
  const Bytes bytes = ReadFile(result);
  fs::remove(first);
  fs::remove(result);
  return bytes;
}

TEST(StandardCommand, TwentyMixedFilesOnFourWorkersGiveTheWindowsResults) {
  if (!HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "sox and lame are needed";
  if (!fs::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so")) GTEST_SKIP() << "the media decoder module is not built";
  TempDir in, out, work, scratch, intermediate;
  const std::vector<TSource> sources = {
      {"u8 mono 8000.wav", "-r 8000 -c 1 -b 8", 1.5},       {"s16 stereo 44100.wav", "-r 44100 -c 2 -b 16", 2},
      {"s16 mono 22050.wav", "-r 22050 -c 1 -b 16", 1},     {"s24 stereo 48000.wav", "-r 48000 -c 2 -b 24", 1.2},
      {"s32 mono 96000.wav", "-r 96000 -c 1 -b 32", 0.8},   {"f32 stereo 44100.wav", "-r 44100 -c 2 -e float -b 32", 1},
      {"s16 stereo 11025.wav", "-r 11025 -c 2 -b 16", 2.5}, {"u8 stereo 16000.wav", "-r 16000 -c 2 -b 8", 1},
      {"s24 mono 32000.wav", "-r 32000 -c 1 -b 24", 1.3},   {"s16 mono 44100.wav", "-r 44100 -c 1 -b 16", 0.5},
      {"ima stereo 22050.wav", "-r 22050 -c 2 -e ima-adpcm", 1}, {"ms mono 44100.wav", "-r 44100 -c 1 -e ms-adpcm", 1},
      {"f64 mono 48000.wav", "-r 48000 -c 1 -e float -b 64", 0.7}, {"s16 stereo 48000.wav", "-r 48000 -c 2 -b 16", 3},
      {"s16 stereo 8000.wav", "-r 8000 -c 2 -b 16", 2},      {"-dash 22050.wav", "-r 22050 -c 1 -b 16", 0.6},
  };
  std::vector<fs::path> files;
  for (const TSource& s : sources) {
    const fs::path path = in.File(s.Name);
    ASSERT_EQ(RunShell("sox -n " + s.SoxFormat + " '" + path.string() + "' synth " + std::to_string(s.Seconds) +
                           " sine 220-1800 vol 0.4",
                       scratch.Path())
                  .Status,
              0)
        << s.Name;
    files.push_back(path);
  }
  for (const char* mp3 : {"mono 44100.mp3", "stereo 48000.mp3", "joint 22050.mp3"}) {
    const std::string name = mp3, wav = scratch.File("for mp3.wav").string();
    const std::string format = name.rfind("mono", 0) == 0 ? "-r 44100 -c 1" : name.rfind("stereo", 0) == 0 ? "-r 48000 -c 2" : "-r 22050 -c 2";
    ASSERT_EQ(RunShell("sox -n " + format + " -b 16 '" + wav + "' synth 1.7 sine 300 vol 0.3 && lame --quiet '" + wav +
                           "' '" + in.File(name).string() + "'",
                       scratch.Path())
                  .Status,
              0);
    files.push_back(in.File(name));
  }
  WriteFile(in.File("corrupt.wav"), Pattern(5000));
  files.push_back(in.File("corrupt.wav"));
  ASSERT_EQ(files.size(), 20u);

  std::vector<std::string> args = {"standard", "-j", "4", "-o", out.Path().string(), "--work-dir", intermediate.Path().string()};
  for (const fs::path& f : files) args.push_back(f.string());
  const TToolResult r = RunTool("marvok-convert", args, scratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out, "");
  // Only the corrupt file is reported, on one line, then the summary (no progress line: not a
  // terminal).
  EXPECT_EQ(r.Err.rfind("marvok-convert: " + in.File("corrupt.wav").string() + ": ", 0), 0u) << r.Err;
  EXPECT_EQ(r.Err.substr(r.Err.find('\n') + 1), "standard: 19 converted, 0 skipped, 1 failed\n") << r.Err;

  std::set<std::string> expectedNames;
  for (const fs::path& f : files) {
    if (f.filename() == "corrupt.wav") continue;
    SCOPED_TRACE(f.filename().string());
    const fs::path result = out.File(f.stem().string() + ".wav");
    expectedNames.insert(result.filename().string());
    ASSERT_TRUE(fs::exists(result));
    EXPECT_TRUE(ReadFile(result) == WindowSteps(f, work.Path(), scratch.Path()));
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(out.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, expectedNames);   // nothing else: no intermediate or temporary file left
  EXPECT_TRUE(fs::is_empty(intermediate.Path()));
}

// On a terminal a progress line shows the files done and the current file's percentage;
// -q leaves only the messages.
TEST(StandardCommand, AProgressLineOnATerminalOnly) {
  if (!HaveProgram("script") || !HaveProgram("sox")) GTEST_SKIP() << "script and sox are needed";
  TempDir in, out, scratch;
  const std::string file = in.File("tone.wav").string();
  ASSERT_EQ(RunShell("sox -n -r 22050 -c 1 -b 16 '" + file + "' synth 2 sine 440 vol 0.3", scratch.Path()).Status, 0);
  const std::string command = "'" + ToolPath("marvok-convert") + "' standard -o '" + out.Path().string() + "' '" + file + "'";
  TToolResult r = RunShell("script -qec \"" + command + "\" /dev/null", scratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("[0/1] tone.wav "), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("[1/1] tone.wav 100%"), std::string::npos) << r.Out;
  r = RunShell("script -qec \"" + command + " -q\" /dev/null", scratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out.find("["), std::string::npos) << r.Out;
}

// The media decoder module (some fifty milliseconds to load with its libraries) is loaded
// when an MP3 is opened, not for a batch of WAV files: the loader's own record of the objects
// it opened shows which.
TEST(StandardCommand, LoadsTheMediaModuleForAnMp3Only) {
  if (!HaveProgram("sox") || !HaveProgram("lame")) GTEST_SKIP() << "sox and lame are needed";
  if (!fs::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so")) GTEST_SKIP() << "the media decoder module is not built";
  TempDir in, out, scratch, record;
  const std::string wav = in.File("tone.wav").string(), mp3 = in.File("tone.mp3").string();
  ASSERT_EQ(RunShell("sox -n -r 22050 -c 2 -b 16 '" + wav + "' synth 1 sine 440 vol 0.3 && lame --quiet '" + wav +
                         "' '" + mp3 + "'",
                     scratch.Path())
                .Status,
            0);
  auto loadedModule = [&](const std::string& file) {
    for (const auto& e : fs::directory_iterator(record.Path())) fs::remove(e.path());
    const TToolResult r = RunShell("LD_DEBUG=files LD_DEBUG_OUTPUT='" + (record.Path() / "ld").string() + "' " +
                                       ShellWord(ToolPath("marvok-convert")) + " standard -q -o '" + out.Path().string() + "' '" +
                                       file + "'",
                                   scratch.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    bool loaded = false, recorded = false;
    for (const auto& e : fs::directory_iterator(record.Path())) {
      const std::string text = SlurpText(e.path());
      recorded = recorded || text.find("marvok-convert") != std::string::npos;
      loaded = loaded || text.find("marvok_media.so") != std::string::npos;
    }
    EXPECT_TRUE(recorded) << "the loader kept no record";
    return loaded;
  };
  EXPECT_FALSE(loadedModule(wav));
  EXPECT_TRUE(loadedModule(mp3));

  // Programs without the module beside them: the WAV file is converted, the MP3 is refused
  // with the reason.
  TempDir programs;
  for (const char* name : {"marvok-convert", "normalize"})
    fs::copy_file(ToolPath(name), programs.Path() / name, fs::copy_options::overwrite_existing);
  fs::copy_file(mp3, in.File("beep.mp3"));
  fs::remove(out.Path() / "tone.wav");
  const TToolResult r = RunShell("'" + (programs.Path() / "marvok-convert").string() + "' standard -q -o '" +
                                     out.Path().string() + "' '" + wav + "' '" + in.File("beep.mp3").string() + "'",
                                 scratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(fs::exists(out.Path() / "tone.wav"));
  EXPECT_FALSE(fs::exists(out.Path() / "beep.wav"));
  EXPECT_NE(r.Err.find("beep.mp3: not an MP3 file the media decoder reads: the media decoder module ("), std::string::npos)
      << r.Err;
  EXPECT_NE(r.Err.find("marvok_media.so) is missing"), std::string::npos) << r.Err;
}

}  // namespace
}  // namespace marvok::test
