// `marvok-convert standard` as a batch tool: which inputs it takes and which it refuses
// before touching anything, and how a signal ends a run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <optional>

#include "ground/LittleEndian.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

namespace fs = std::filesystem;

Bytes Tone(int channels, int rate, double seconds) {
  std::vector<std::int16_t> s;
  const int frames = int(rate * seconds);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) s.push_back(std::int16_t(std::lround(8000.0 * std::sin(0.03 * i + c))));
  return WavBuilder().FmtPcm(std::uint16_t(channels), std::uint32_t(rate), 16).Data(Pcm16(s)).Build();
}

// The standard form: 8-bit mono 44100 Hz.
bool IsStandardForm(const Bytes& f) {
  return f.size() > 44 && le::U16(&f[22]) == 1 && le::U32(&f[24]) == 44100 && le::U16(&f[34]) == 8;
}

class StandardBatch : public ::testing::Test {
protected:
  void SetUp() override { FOriginal = Tone(2, 22050, 0.3); }
  fs::path Put(const std::string& name) {
    const fs::path path = FDir.File(name);
    fs::create_directories(path.parent_path());
    WriteFile(path, FOriginal);
    return path;
  }
  TToolResult Standard(std::vector<std::string> args) {
    args.insert(args.begin(), {"standard", "-q"});
    return RunTool("marvok-convert", args, FScratch.Path());
  }

  TempDir FDir, FScratch;
  Bytes FOriginal;
};

// Names without a folder part are the current folder's: a result beside such an input goes
// there (the folder that "x.wav" names is the current one, not an empty name to make).
TEST_F(StandardBatch, InputsNamedInTheCurrentFolderAreConvertedThere) {
  Put("song.wav");
  Put("other.wav");
  const std::string here = "cd " + ShellWord(FDir.Path().string()) + " && " + ShellWord(ToolPath("marvok-convert"));
  TToolResult r = RunShell(here + " standard -q --in-place song.wav", FScratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsStandardForm(ReadFile(FDir.File("song.wav"))));
  r = RunShell(here + " standard -q -o out other.wav", FScratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsStandardForm(ReadFile(FDir.File("out/other.wav"))));
}

// Without -o a WAV file's result would take its own name: refused, the file left as it was,
// the others converted; --in-place replaces it, and -k keeps the original.
TEST_F(StandardBatch, AnInputIsReplacedOnlyWithInPlace) {
  const fs::path song = Put("song.wav"), other = Put("sub/other.wav"), out = FDir.File("out");
  fs::create_directories(out);
  const std::string refusal = "its result would take its own name and replace it; not converted (-o DIR puts the "
                              "results in another folder, --in-place replaces the file)\n";

  TToolResult r = Standard({song.string(), "-o", out.string(), other.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;   // -o elsewhere: nothing to refuse
  EXPECT_TRUE(IsStandardForm(ReadFile(out / "song.wav")));

  // Beside the input, or -o naming the input's own folder: refused, the rest converted.
  for (const std::vector<std::string>& line : {std::vector<std::string>{song.string(), other.string()},
                                               {"-o", FDir.Path().string(), song.string()}}) {
    r = Standard(line);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("marvok-convert: " + song.string() + ": " + refusal), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile(song), FOriginal);
  }
  EXPECT_EQ(ReadFile(other), FOriginal);   // also refused in the first line
  EXPECT_EQ(r.Err.substr(r.Err.find('\n') + 1), "standard: 0 converted, 0 skipped, 1 failed\n");

  // A link to the input as -o's result is the input too.
  fs::create_directories(FDir.File("links"));
  fs::create_symlink(song, FDir.File("links/song.wav"));
  r = Standard({"-o", FDir.File("links").string(), song.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(ReadFile(song), FOriginal);

  const fs::path keep = FDir.File("kept");
  r = Standard({"--in-place", "-k", keep.string(), song.string()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(IsStandardForm(ReadFile(song)));
  EXPECT_EQ(ReadFile(keep / "song.wav"), FOriginal);
}

// An MP3's result beside it is a new name, and is made as before; but a result that would
// replace another input of the batch is refused.
TEST_F(StandardBatch, AResultNeverReplacesAnotherInput) {
  if (!HaveProgram("lame")) GTEST_SKIP() << "lame is needed";
  if (!fs::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so")) GTEST_SKIP() << "the media decoder module is not built";
  const fs::path wav = Put("tune.wav"), mp3 = FDir.File("tune.mp3"), solo = FDir.File("solo.mp3");
  ASSERT_EQ(RunProgram({"lame", "--quiet", wav.string(), mp3.string()}), 0);
  fs::copy_file(mp3, solo);
  const Bytes mp3Bytes = ReadFile(mp3);
  const TToolResult r = Standard({mp3.string(), wav.string(), solo.string()});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find(mp3.string() + ": its result " + wav.string() + " would replace another input; not converted"),
            std::string::npos)
      << r.Err;
  EXPECT_EQ(ReadFile(wav), FOriginal);
  EXPECT_EQ(ReadFile(mp3), mp3Bytes);
  EXPECT_TRUE(IsStandardForm(ReadFile(FDir.File("solo.wav"))));
}

// A FIFO or a device is refused at once by every command that reads files (a FIFO with no
// writer used to hold the open forever).
TEST(NonRegularInputs, AreRefusedAtOnce) {
  TempDir dir, scratch;
  const std::string fifo = dir.File("f.wav").string(), out = dir.File("out").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(out);
  struct TCase {
    std::string Line;   // after the program; {fifo} and {out} stand for the paths
    std::string Reason;
  };
  const TCase cases[] = {
      {"info {fifo}", "{fifo}: a FIFO, not a regular file"},
      {"info --json {fifo}", "{fifo}: a FIFO, not a regular file"},
      {"convert {fifo} {out}/o.wav", "{fifo}: a FIFO, not a regular file"},
      {"convert /dev/zero {out}/o.wav", "/dev/zero: a device, not a regular file"},
      {"standard {fifo}", "{fifo}: a FIFO, not a regular file"},
      {"standard -k {out} -o {out} {fifo}", "{fifo}: a FIFO, not a regular file"},
      {"standard -o {out} /dev/zero", "/dev/zero: a device, not a regular file"},
      {"tags {fifo}", "{fifo}: a FIFO, not a regular file"},
  };
  for (const TCase& c : cases) {
    auto fill = [&](std::string text) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{fifo}", fifo}, {"{out}", out}})
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      return text;
    };
    SCOPED_TRACE(c.Line);
    // The kill only guards the suite against a program that waits forever.
    const TToolResult r =
        RunShell("timeout -s KILL 20 '" + ToolPath("marvok-convert") + "' " + fill(c.Line), scratch.Path());
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.substr(0, r.Err.find('\n') + 1), "marvok-convert: " + fill(c.Reason) + "\n");
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// Starts `args`, waits until `ready` holds, sends `signal` and returns the raw wait status;
// nothing when the run ended before the signal was sent.
template <typename TReady>
std::optional<int> SignalWhen(const std::vector<std::string>& args, TReady ready, int signal, const std::string& input = "") {
  std::vector<std::string> all = args;
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!input.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDWR, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int raw = 0;
  bool sent = false;
  while (::waitpid(pid, &raw, WNOHANG) == 0) {
    if (!sent && ready(pid)) {
      ::kill(pid, signal);
      sent = true;
    }
  }
  if (!sent) return std::nullopt;
  return raw;
}

// The folders a run's work files may be in: beside its results, or in a memory folder.
std::vector<fs::path> WorkFolders(const fs::path& results) {
  std::vector<fs::path> folders{results, "/dev/shm"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') folders.emplace_back(runtime);
  return folders;
}

bool HasWorkFileOf(pid_t pid, const std::vector<fs::path>& folders) {
  const std::string stem = ".marvok-" + std::to_string(pid) + "-";
  std::error_code ignored;
  for (const fs::path& folder : folders)
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end; it.increment(ignored))
      if (it->path().filename().string().rfind(stem, 0) == 0) return true;
  return false;
}

// The first Ctrl-C or SIGTERM ends any run, and the program ends as by that signal (a shell
// sees 130 or 143): mid-run, and where the run is held by a pipe that never writes.
TEST(StopSignals, TheFirstSignalEndsTheRunAsThatSignal) {
  TempDir dir, out;
  WriteFile(dir.File("long.wav"), Tone(2, 44100, 40));
  const std::string program = ToolPath("marvok-convert"), in = dir.File("long.wav").string();
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    std::optional<int> raw;
    pid_t run = 0;
    for (int attempt = 0; attempt < 10 && !raw; ++attempt)
      raw = SignalWhen({program, "standard", "-q", "-o", out.Path().string(), in},
                       [&](pid_t pid) { return HasWorkFileOf(run = pid, WorkFolders(out.Path())); }, signal);
    ASSERT_TRUE(raw) << "the run always ended before the signal landed";
    EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == signal) << *raw;
    EXPECT_TRUE(fs::is_empty(out.Path()));
    EXPECT_FALSE(HasWorkFileOf(run, WorkFolders(out.Path())));
  }
  // Standard input from a FIFO whose writer never writes nor leaves.
  const std::string fifo = dir.File("silent").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::optional<int> raw =
      SignalWhen({program, "convert", "-q", "-", out.Path().string() + "/o.wav"},
                 [&](pid_t pid) { return fs::exists("/proc/" + std::to_string(pid) + "/fd/3"); }, SIGTERM, fifo);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(WIFSIGNALED(*raw) && WTERMSIG(*raw) == SIGTERM) << *raw;
  EXPECT_TRUE(fs::is_empty(out.Path()));
}

}  // namespace
}  // namespace marvok::test

namespace marvok::test {
namespace {

// A batch through the command, run from `dir` (relative names, as users type them).
TToolResult StandardIn(const fs::path& dir, const std::string& args, const fs::path& scratch) {
  return RunShell("cd '" + dir.string() + "' && '" + ToolPath("marvok-convert") + "' standard -q " + args, scratch);
}

std::vector<std::string> FilesBelow(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

class StandardTree : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"in/Disco Um/Lado A/faixa.wav", "in/Disco Dois/Lado A/faixa.wav", "in/Disco Um/b.WAV",
                             "in/Disco Um/.hidden.wav"}) {
      fs::create_directories(FDir.File(name).parent_path());
      WriteFile(FDir.File(name), Tone(1, 22050, 0.2));
    }
    WriteFile(FDir.File("in/Disco Um/notes.txt"), Bytes(100, 'x'));
    WriteFile(FDir.File("in/Disco Dois/broken.wav"), Pattern(3000));
  }
  TempDir FDir, FScratch;
};

// A folder is taken whole, its tree kept under -o (the folder's own name first, as cp -r
// does), so files of the same name in sibling folders no longer clash; hidden files and
// files that are not sound are not inputs; the summary is the last line.
TEST_F(StandardTree, FoldersAreMirroredUnderTheOutputFolder) {
  TToolResult r = StandardIn(FDir.Path(), "-o out 'in/Disco Um' 'in/Disco Dois'", FScratch.Path());
  EXPECT_EQ(r.Status, 1);   // the broken file
  EXPECT_EQ(FilesBelow(FDir.File("out")),
            (std::vector<std::string>{"Disco Dois/Lado A/faixa.wav", "Disco Um/Lado A/faixa.wav", "Disco Um/b.WAV"}));
  EXPECT_NE(r.Err.find("marvok-convert: in/Disco Dois/broken.wav: "), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.substr(r.Err.rfind('\n', r.Err.size() - 2) + 1), "standard: 3 converted, 0 skipped, 1 failed\n");

  // Named one by one, the two results are the same file: the second is refused.
  r = StandardIn(FDir.Path(), "-o flat 'in/Disco Um/Lado A/faixa.wav' 'in/Disco Dois/Lado A/faixa.wav'", FScratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "marvok-convert: in/Disco Dois/Lado A/faixa.wav: its result flat/faixa.wav is also in/Disco Um/Lado "
                   "A/faixa.wav's; not converted\nstandard: 1 converted, 0 skipped, 1 failed\n");

  // A re-run into a folder inside the tree: the results are not taken as inputs, and -n -q
  // counts what it leaves without a line for each.
  fs::remove(FDir.File("in/Disco Dois/broken.wav"));
  r = StandardIn(FDir.Path(), "-o in/out in", FScratch.Path());
  EXPECT_EQ(r.Err, "standard: 3 converted, 0 skipped, 0 failed\n");
  r = StandardIn(FDir.Path(), "-n -o in/out in", FScratch.Path());
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "standard: 0 converted, 3 skipped, 0 failed\n");
  EXPECT_EQ(FilesBelow(FDir.File("in/out")),
            (std::vector<std::string>{"in/Disco Dois/Lado A/faixa.wav", "in/Disco Um/Lado A/faixa.wav", "in/Disco Um/b.WAV"}));
}

// -o and -k are made once, a missing -w is one message before any work; a dry run says what
// it would do and writes nothing.
TEST_F(StandardTree, FoldersAreCheckedOnceAndADryRunWritesNothing) {
  TToolResult r = StandardIn(FDir.Path(), "-w nowhere -o out in", FScratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err, "marvok-convert: -w nowhere: No such file or directory; nothing converted\n");
  EXPECT_FALSE(fs::exists(FDir.File("out")));
  WriteFile(FDir.File("file"), Bytes(3, 1));
  r = StandardIn(FDir.Path(), "-o file in", FScratch.Path());
  EXPECT_EQ(r.Err, "marvok-convert: -o file: not a folder; nothing converted\n");

  const std::vector<std::string> before = FilesBelow(FDir.Path());
  r = StandardIn(FDir.Path(), "--dry-run -o 'new/out' -k kept 'in/Disco Um' 'in/Disco Dois/Lado A/faixa.wav' in/none.wav",
                 FScratch.Path());
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Out,
            "in/Disco Um/Lado A/faixa.wav -> new/out/Disco Um/Lado A/faixa.wav\n"
            "in/Disco Um/b.WAV -> new/out/Disco Um/b.WAV\n"
            "in/Disco Dois/Lado A/faixa.wav -> new/out/faixa.wav\n");
  EXPECT_EQ(r.Err, "marvok-convert: in/none.wav: No such file or directory\n"
                   "standard: 3 to convert, 0 skipped, 1 refused (dry run: nothing written)\n");
  EXPECT_EQ(FilesBelow(FDir.Path()), before);
  EXPECT_FALSE(fs::exists(FDir.File("new")));
  EXPECT_FALSE(fs::exists(FDir.File("kept")));

  r = StandardIn(FDir.Path(), "-o new/out -k kept 'in/Disco Um/b.WAV'", FScratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(fs::exists(FDir.File("new/out/b.WAV")));
  EXPECT_TRUE(fs::exists(FDir.File("kept/b.WAV")));
}

// --json: one object per input and line, read back by Python's parser.
TEST_F(StandardTree, JsonNamesEveryInput) {
  const fs::path odd = FDir.File("in/na\xefve\n.wav");
  WriteFile(odd, Tone(2, 8000, 0.2));
  const TToolResult r = StandardIn(FDir.Path(), "--json -j 2 -o out in", FScratch.Path());
  EXPECT_EQ(r.Status, 1);
  const fs::path lines = FScratch.File("lines.json");
  WriteFile(lines, Bytes(r.Out.begin(), r.Out.end()));
  const std::string check =
      "import json, sys\n"
      "rows = sorted((json.loads(l) for l in open(sys.argv[1], encoding='utf-8')), key=lambda o: o['input'])\n"
      "for o in rows:\n"
      "  print(o['input'].encode('unicode_escape').decode(), o['status'], o['frames'], o['gain'] is not None,\n"
      "        o['error'] is not None, o.get('input_bytes', '-'))\n";
  WriteFile(FScratch.File("check.py"), Bytes(check.begin(), check.end()));
  std::string parsed;
  ASSERT_EQ(RunProgram({"python3", FScratch.File("check.py").string(), lines.string()}, &parsed), 0) << r.Out;
  EXPECT_EQ(parsed,
            "in/Disco Dois/Lado A/faixa.wav converted 8820 True False -\n"
            "in/Disco Dois/broken.wav failed None False True -\n"
            "in/Disco Um/Lado A/faixa.wav converted 8820 True False -\n"
            "in/Disco Um/b.WAV converted 8820 True False -\n"
            "in/na\\ufffdve\\n.wav converted 8820 True False in/na\\xefve\\x0a.wav\n");
}

// Every kind convert reads is taken by its content, whatever its name, and gives what the
// window's steps give through convert and normalize.
TEST(StandardKinds, WhatConvertReadsChosenByContent) {
  if (!HaveProgram("sox") || !HaveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
  if (!fs::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so")) GTEST_SKIP() << "the media decoder module is not built";
  TempDir in, out, work, scratch;
  const std::string source = scratch.File("source.wav").string();
  ASSERT_EQ(RunShell("sox -n -r 48000 -c 2 -b 16 '" + source + "' synth 0.4 sine 300-900 vol 0.4", scratch.Path()).Status, 0);
  // `wave`: the WAV reader's, whose first pass is the WAV chain's (16-bit mono 44100 Hz).
  const struct {
    std::string name, make;
    bool wave;
  } kinds[] = {
      {"flac.flac", "sox '{src}' '{dst}'", false},
      {"ogg.ogg", "sox '{src}' '{dst}'", false},
      {"rf64.wav", "ffmpeg -v error -i '{src}' -rf64 always -y '{dst}'", false},
      {"rifx.wav", "sox '{src}' -B -t wav '{dst}'", true},
      {"w64.wav", "sox '{src}' -t w64 '{dst}'", false},
      // Data the WAV reader has no decoder for go to the media decoder.
      {"gsm.wav", "sox '{src}' -r 8000 -c 1 -e gsm-full-rate '{dst}'", false},
      // A WAV file is the WAV reader's whatever its name.
      {"wave.mp3", "cp '{src}' '{dst}'", true},
  };
  for (const auto& [name, make, wave] : kinds) {
    SCOPED_TRACE(name);
    std::string line = make;
    line.replace(line.find("{src}"), 5, source);
    line.replace(line.find("{dst}"), 5, in.File(name).string());
    ASSERT_EQ(RunShell(line, scratch.Path()).Status, 0);
    const TToolResult r = RunTool("marvok-convert", {"standard", "-q", "-o", out.Path().string(), in.File(name).string()},
                                  scratch.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The first pass as convert makes it, levelled, then the standard form.
    const std::string first = work.File("first.wav").string(), result = work.File("result.wav").string();
    std::vector<std::string> pass = {"convert", "-q"};
    if (wave) pass.insert(pass.end(), {"-b", "16", "-c", "1", "-r", "44100"});
    pass.insert(pass.end(), {in.File(name).string(), first});
    ASSERT_EQ(RunTool("marvok-convert", pass, scratch.Path()).Status, 0);
    ASSERT_EQ(RunTool("normalize", {"-q", "-m", "100%", first}, scratch.Path()).Status, 0);
    ASSERT_EQ(RunTool("marvok-convert", {"convert", "-q", "-b", "8", "-c", "1", "-r", "44100", first, result}, scratch.Path())
                  .Status,
              0);
    EXPECT_TRUE(ReadFile(out.File(fs::path(name).stem().string() + ".wav")) == ReadFile(result));
  }
  // The big-endian file holds the source's samples: its result is the source's, byte for byte.
  ASSERT_EQ(RunTool("marvok-convert", {"standard", "-q", "-o", work.Path().string(), source}, scratch.Path()).Status, 0);
  EXPECT_TRUE(ReadFile(out.File("rifx.wav")) == ReadFile(work.File("source.wav")));
}

}  // namespace
}  // namespace marvok::test

namespace marvok::test {
namespace {

// info names each file as it was given, with control characters escaped, and reads '-'.
TEST(InfoNames, ThePathAsGivenAndStandardInput) {
  TempDir dir, scratch;
  const Bytes tone = Tone(1, 8000, 0.1);
  for (const char* name : {"d1/a.wav", "d2/a.wav", "line\nbreak\x1b[2J.wav"}) {
    fs::create_directories(dir.File(name).parent_path());
    WriteFile(dir.File(name), tone);
  }
  const std::string program = "'" + ToolPath("marvok-convert") + "'";
  TToolResult r = RunShell("cd '" + dir.Path().string() + "' && " + program + " info d1/a.wav d2/a.wav line*", scratch.Path());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Arquivo: \td1/a.wav\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Arquivo: \td2/a.wav\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Arquivo: \tline\\nbreak\\x1b[2J.wav\nCanais:"), std::string::npos) << r.Out;
  for (const std::string feed : {"< d1/a.wav", "cat d1/a.wav |"}) {
    SCOPED_TRACE(feed);
    const std::string line = feed[0] == '<' ? program + " info --json - " + feed : feed + " " + program + " info --json -";
    r = RunShell("cd '" + dir.Path().string() + "' && " + line, scratch.Path());
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("{\"file\": \"-\", \"channels\": 1, \"rate\": 8000, \"bits\": 16", 0), 0u) << r.Out;
  }
}

// info --json: a stable codec name beside the window's words, the coded and the delivered
// width, whether the frame count is exact, and an object for a file that cannot be read.
TEST(InfoJson, CodecWidthsExactnessAndErrors) {
  TempDir dir, scratch;
  const std::vector<std::int16_t> s16(800, 1000);
  const std::pair<std::string, Bytes> wavs[] = {
      {"u8.wav", WavBuilder().FmtPcm(1, 8000, 8).Data(Bytes(800, 128)).Build()},
      {"s16.wav", WavBuilder().FmtPcm(1, 8000, 16).Data(Pcm16(s16)).Build()},
      {"s24.wav", WavBuilder().FmtPcm(1, 8000, 24).Data(Bytes(2400, 0)).Build()},
      {"f64.wav", WavBuilder().FmtFloat(1, 8000, 64).Data(Bytes(6400, 0)).Build()},
      {"ima.wav", WavBuilder().FmtImaAdpcm(1, 8000, 256, 505).Fact(505).Data(Bytes(256, 0)).Build()},
      {"alaw.wav", WavBuilder().Fmt(6, 1, 8000, 8).Data(Bytes(800, 0xD5)).Build()},
      {"rifx24.wav", WavBuilder().BigEndian().FmtPcm(1, 8000, 24).Data(Bytes(2400, 0)).Build()},
      {"rifxf32.wav", WavBuilder().BigEndian().FmtFloat(1, 8000, 32).Data(Bytes(3200, 0)).Build()},
  };
  std::vector<std::string> args = {"info", "--json"};
  for (const auto& [name, bytes] : wavs) {
    WriteFile(dir.File(name), bytes);
    args.push_back(dir.File(name).string());
  }
  args.push_back(dir.File("missing.wav").string());
  const bool media = fs::exists(std::string(MARVOK_BIN_DIR) + "/marvok_media.so") && HaveProgram("sox");
  if (media) {
    ASSERT_EQ(RunShell("cd '" + dir.Path().string() + "' && sox -n -r 44100 -b 24 flac.flac synth 0.2 sine 300 && "
                       "sox -n -r 44100 -c 2 vorbis.ogg synth 0.2 sine 300",
                       scratch.Path())
                  .Status,
              0);
    args.push_back(dir.File("flac.flac").string());
    args.push_back(dir.File("vorbis.ogg").string());
  }
  const TToolResult r = RunTool("marvok-convert", args, scratch.Path());
  EXPECT_EQ(r.Status, 1);   // the missing file
  WriteFile(scratch.File("lines.json"), Bytes(r.Out.begin(), r.Out.end()));
  const std::string check =
      "import json, os, sys\n"
      "for line in open(sys.argv[1]):\n"
      "  o = json.loads(line)\n"
      "  print(os.path.basename(o['file']), *(o.get(k, '-') for k in ('codec', 'bits', 'coded_bits', 'frames_exact')),\n"
      "        'error' in o)\n";
  WriteFile(scratch.File("check.py"), Bytes(check.begin(), check.end()));
  std::string parsed;
  ASSERT_EQ(RunProgram({"python3", scratch.File("check.py").string(), scratch.File("lines.json").string()}, &parsed), 0)
      << r.Out;
  std::string expected =
      "u8.wav pcm_u8 8 8 True False\n"
      "s16.wav pcm_s16le 16 16 True False\n"
      "s24.wav pcm_s24le 24 24 True False\n"
      "f64.wav pcm_f64le 32 64 True False\n"
      "ima.wav ima_adpcm 16 4 True False\n"
      "alaw.wav pcm_alaw 16 8 True False\n"
      "rifx24.wav pcm_s24be 24 24 True False\n"
      "rifxf32.wav pcm_f32be 32 32 True False\n"
      "missing.wav - - - - True\n";
  if (media) expected += "flac.flac flac 16 24 False False\nvorbis.ogg vorbis 16 None False False\n";
  EXPECT_EQ(parsed, expected);
}

}  // namespace
}  // namespace marvok::test
