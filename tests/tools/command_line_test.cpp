// Both programs' command lines as GNU tools parse them: bundles, '=', "--", unknown options,
// missing values; what each prints and its exit status.
#include <gtest/gtest.h>

#include <map>

#include "ground/LittleEndian.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tools/ToolRun.h"

namespace marvok::test {
namespace {

// One command line and what must come of it. A row may leave out OutputBits; its 0 then means that
// the output file is not looked into.
struct TLineCase {
  const char* Program;
  std::vector<std::string> Args;   // "{name}" stands for the path of a fixture file
  // In these tables 0 is success, 1 a file that cannot be opened and 2 a wrong command line; for
  // 2, Check also demands that no output file appears.
  int Status;
  std::string OutHas;              // a part of standard output ("" to expect none at all)
  std::string Err;                 // all of standard error, after the same substitution
  int OutputBits = 0;              // when set: the bits per sample of {out} afterwards
};

// Builds the two-line message of a usage error, so the rows give just the reason.
std::string Try(const std::string& program, const std::string& reason) {
  return program + ": " + reason + "\nTry '" + program + " --help' for more information.\n";
}

class CommandLine : public ::testing::Test {
protected:
  void SetUp() override {
    Bytes tone;
    for (int i = 0; i < 4000; ++i) tone.push_back(std::uint8_t(128 + (i % 50) - 25));
    Bytes wide(6 * 2 * 200, 0);
    Put("in", "in.wav", WavBuilder().FmtPcm(1, 8000, 8).Data(tone).Build());
    Put("dash", "-in.wav", WavBuilder().FmtPcm(1, 8000, 8).Data(tone).Build());
    Put("odd", "odd\xff\xc3\xa9\".wav", WavBuilder().FmtPcm(1, 8000, 8).Data(tone).Build());
    Put("six", "six.wav", WavBuilder().FmtPcm(6, 8000, 16).Data(wide).Build());
    Put("nine", "nine.wav", WavBuilder().FmtPcm(9, 8000, 16).Data(Bytes(9 * 2 * 200, 0)).Build());
    Put("old", "old.wav", WavBuilder().FmtPcm(2, 22050, 16).Data(Bytes(400, 7)).Build());
    FNames["out"] = FDir.File("out.wav").string();
    FNames["missing"] = FDir.File("missing.wav").string();
  }
  void Put(const std::string& key, const std::string& name, const Bytes& bytes) {
    WriteFile(FDir.File(name), bytes);
    FNames[key] = FDir.File(name).string();
  }
  std::string Fill(std::string text) const {
    for (const auto& [key, path] : FNames)
      for (std::size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
        text.replace(at, key.size() + 2, path);
    return text;
  }
  void Check(const TLineCase& c) {
    std::vector<std::string> args;
    std::string line = c.Program;
    for (const std::string& a : c.Args) {
      args.push_back(Fill(a));
      line += " " + a;
    }
    SCOPED_TRACE(line);
    std::filesystem::remove(FNames["out"]);
    const Bytes old = ReadFile(FNames["old"]);
    const TToolResult r = RunTool(c.Program, args, FDir.Path());
    EXPECT_EQ(r.Status, c.Status);
    if (c.OutHas.empty())
      EXPECT_EQ(r.Out, "");
    else
      EXPECT_NE(r.Out.find(Fill(c.OutHas)), std::string::npos) << r.Out;
    EXPECT_EQ(r.Err, Fill(c.Err));
    if (c.OutputBits != 0) {
      const Bytes f = ReadFile(FNames["out"]);
      ASSERT_GE(f.size(), 44u);
      EXPECT_EQ(le::U16(&f[34]), c.OutputBits);
    }
    if (c.Status == 2) {
      EXPECT_FALSE(std::filesystem::exists(FNames["out"]));
    }
    EXPECT_EQ(ReadFile(FNames["old"]), old);
  }

  // Also takes the captured output streams of each run, next to the fixture files.
  TempDir FDir;
  std::map<std::string, std::string> FNames;
};

TEST_F(CommandLine, MarvokConvert) {
  const std::string p = "marvok-convert";
  const TLineCase cases[] = {
      {"marvok-convert", {}, 2, "", Try(p, "no command given")},
      {"marvok-convert", {"play", "{in}"}, 2, "", Try(p, "unknown command 'play'")},
      // A command is named whole and as written: no abbreviation, no other case.
      {"marvok-convert", {"inf", "{in}"}, 2, "", Try(p, "unknown command 'inf'")},
      {"marvok-convert", {"INFO", "{in}"}, 2, "", Try(p, "unknown command 'INFO'")},
      {"marvok-convert", {"", "{in}"}, 2, "", Try(p, "unknown command ''")},
      {"marvok-convert", {"--loud"}, 2, "", Try(p, "unrecognized option '--loud'")},
      {"marvok-convert", {"-x"}, 2, "", Try(p, "invalid option -- 'x'")},
      {"marvok-convert", {"-h"}, 0, "Usage: marvok-convert", ""},
      {"marvok-convert", {"--version"}, 0, "marvok-convert (Marvok) ", ""},
      {"marvok-convert", {"-V"}, 0, "marvok-convert (Marvok) ", ""},
      {"marvok-convert", {"info"}, 2, "", Try(p, "info needs at least one FILE")},
      {"marvok-convert", {"info", "-z", "{in}"}, 2, "", Try(p, "invalid option -- 'z'")},
      // A bundle right after a long option: the message names the short option, not the long one.
      {"marvok-convert", {"info", "--json", "-zq", "{in}"}, 2, "", Try(p, "invalid option -- 'z'")},
      {"marvok-convert", {"convert", "--rate=8000", "-zq", "{in}", "{out}"}, 2, "", Try(p, "invalid option -- 'z'")},
      {"marvok-convert", {"standard", "--out-dir=/tmp", "-bq", "{in}"}, 2, "", Try(p, "invalid option -- 'b'")},
      {"marvok-convert", {"info", "--help", "{in}"}, 0, "Usage: marvok-convert info", ""},
      {"marvok-convert", {"info", "--", "{dash}"}, 0, "Arquivo: \t{dash}\n", ""},
      {"marvok-convert", {"info", "{in}", "--json"}, 0, "\"channels\": 1, \"rate\": 8000, \"bits\": 8", ""},
      {"marvok-convert", {"info", "--json", "{odd}"}, 0, "odd\\ufffd\xc3\xa9\\\".wav\", \"file_bytes\": ", ""},
      {"marvok-convert", {"info", "--js", "{in}"}, 0, "\"frames\": 4000, \"frames_exact\": true, \"duration\": 0.500000", ""},
      {"marvok-convert", {"info", "{missing}"}, 1, "", "marvok-convert: {missing}: No such file or directory\n"},
      {"marvok-convert", {"convert", "-b"}, 2, "", Try(p, "option requires an argument -- 'b'")},
      {"marvok-convert", {"convert", "{in}", "--bits"}, 2, "", Try(p, "option '--bits' requires an argument")},
      {"marvok-convert", {"convert", "--append=yes", "{in}", "{out}"}, 2, "",
       Try(p, "option '--append' doesn't allow an argument")},
      {"marvok-convert", {"convert", "--bits=12", "{in}", "{out}"}, 2, "", Try(p, "--bits must be 8, 16, 24 or 32, not 12")},
      {"marvok-convert", {"convert", "-b12", "{in}", "{out}"}, 2, "", Try(p, "-b must be 8, 16, 24 or 32, not 12")},
      {"marvok-convert", {"convert", "-r", "44.1k", "{in}", "{out}"}, 2, "", Try(p, "-r: '44.1k' is not a whole number")},
      {"marvok-convert", {"convert", "{in}"}, 2, "", Try(p, "convert needs INPUT and OUTPUT, got 1 file name")},
      {"marvok-convert", {"convert", "-qc", "1", "{six}", "{out}"}, 0, "", "", 16},
      {"marvok-convert", {"convert", "--channels=2", "{nine}", "{out}"}, 2, "",
       Try(p, "--channels 2 mixes at most 8 channels; the input has 9")},
      {"marvok-convert", {"convert", "-qb16", "-c2", "{in}", "{out}"}, 0, "", "", 16},
      {"marvok-convert", {"convert", "{in}", "{out}", "--bits", "24"}, 0, "", "", 24},
      {"marvok-convert", {"convert", "--bi=32", "--", "{dash}", "{out}"}, 0, "", "", 32},
      {"marvok-convert", {"convert", "-n", "{in}", "{old}"}, 0, "",
       "marvok-convert: {old}: exists; left as it is (--no-clobber)\n"},
      {"marvok-convert", {"convert", "-an", "{in}", "{out}"}, 2, "", Try(p, "--append and --no-clobber exclude each other")},
      {"marvok-convert", {"convert", "{missing}", "{out}"}, 1, "", "marvok-convert: {missing}: No such file or directory\n"},
      {"marvok-convert", {"convert", "-a", "{in}", "-"}, 2, "", Try(p, "--append needs a regular file as OUTPUT (it reads the old header back)")},
      {"marvok-convert", {"standard"}, 2, "", Try(p, "standard needs at least one FILE")},
      {"marvok-convert", {"standard", "-j0", "{in}"}, 2, "", Try(p, "-j must be from 1 to 256, not 0")},
      {"marvok-convert", {"standard", "{in}", "--jobs"}, 2, "", Try(p, "option '--jobs' requires an argument")},
      // A WAV file's result beside it would replace it: refused, with or without -n.
      {"marvok-convert", {"standard", "-qnj2", "{old}"}, 1, "",
       "marvok-convert: {old}: its result would take its own name and replace it; not converted (-o DIR puts the "
       "results in another folder, --in-place replaces the file)\nstandard: 0 converted, 0 skipped, 1 failed\n"},
      {"marvok-convert", {"standard", "--out-dir=", "{in}"}, 2, "", Try(p, "--out-dir needs a folder name")},
      {"marvok-convert", {"standard", "--in-place", "-n", "{in}"}, 2, "", Try(p, "--in-place and --no-clobber exclude each other")},
      {"marvok-convert", {"convert", "--resampler=fast", "{in}", "{out}"}, 2, "",
       Try(p, "--resampler must be builtin or soxr, not 'fast'")},
      {"marvok-convert", {"standard", "{in}", "--resampler"}, 2, "", Try(p, "option '--resampler' requires an argument")},
      {"marvok-convert", {"convert", "-q", "--resampler", "soxr", "-b16", "{in}", "{out}"}, 0, "", "", 16},
  };
  for (const TLineCase& c : cases) Check(c);
}

// --help gives the overview, and each command's --help that command's usage and options only.
TEST_F(CommandLine, EachCommandHasItsOwnHelp) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Starts;                 // the first line
    std::vector<std::string> Has, Lacks;
  };
  const TCase cases[] = {
      {{"--help"}, "Usage: marvok-convert info [--json] FILE...\n  or:  marvok-convert convert",
       {"--version", "--help", "  standard FILE|DIR...", "  tags FILE...", "COMMAND --help"},
       {"--block-size", "--jobs", "--dry-run", "--delete"}},
      {{"help"}, "Usage: marvok-convert info [--json] FILE...\n  or:", {"--version"}, {"--block-size"}},
      {{"info", "--help"}, "Usage: marvok-convert info [--json] FILE...\n", {"--json", "--help"},
       {"--version", "--block-size", "--jobs", "--set", "  or:"}},
      {{"convert", "-q", "--help", "-b", "12"}, "Usage: marvok-convert convert [OPTION...] INPUT OUTPUT\n",
       {"--block-size", "--append", "--resampler", "--help"}, {"--version", "--jobs", "--json", "--set"}},
      {{"standard", "-h", "{in}"}, "Usage: marvok-convert standard [OPTION...] FILE|DIR...\n",
       {"--jobs", "--dry-run", "--json", "--in-place", "--help"}, {"--version", "--block-size", "--append", "--set"}},
      {{"tags", "--help"}, "Usage: marvok-convert tags FILE...\n", {"--set", "--delete", "albumartist", "'-' reads"},
       {"--version", "--jobs", "--block-size"}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> args;
    for (const std::string& a : c.Args) args.push_back(Fill(a));
    SCOPED_TRACE(c.Args[0] + " " + (c.Args.size() > 1 ? c.Args[1] : ""));
    const TToolResult r = RunTool("marvok-convert", args, FDir.Path());
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out.rfind(c.Starts, 0), 0u) << r.Out;
    for (const std::string& text : c.Has) EXPECT_NE(r.Out.find(text), std::string::npos) << text << " missing:\n" << r.Out;
    for (const std::string& text : c.Lacks) EXPECT_EQ(r.Out.find(text), std::string::npos) << text << " present:\n" << r.Out;
  }
}

// The rows that get as far as measuring in.wav carry -n or --no-adjust, so the file they share is
// not rewritten between them. A new row without either could change what the later ones measure.
TEST_F(CommandLine, Normalize) {
  const std::string p = "normalize";
  // A short option's value may follow an '=', stand apart or be joined to it, and may begin with a
  // minus: "-l=-23" and "-l", "-23" mean the same. The percent sign is optional. After "--" the
  // second "-n" is a file name, so that row ends with 1 for a file not found, not with 2.
  const TLineCase cases[] = {
      {"normalize", {}, 2, "", Try(p, "no file given")},
      {"normalize", {"-nq", "{in}"}, 0, "", ""},
      {"normalize", {"-qn", "-l=-23", "{in}"}, 0, "", ""},
      {"normalize", {"-n", "-l=-23", "{in}"}, 0, "loudness", ""},
      {"normalize", {"{in}", "-l", "-23", "-n"}, 0, ", not applied (-n)", ""},
      {"normalize", {"--loudness=-23", "--no-adjust", "{in}"}, 0, "LUFS", ""},
      {"normalize", {"-nm50%", "{in}"}, 0, "not applied", ""},
      {"normalize", {"-n", "-m=50", "{in}"}, 0, "not applied", ""},
      {"normalize", {"-x", "{in}"}, 2, "", Try(p, "invalid option -- 'x'")},
      {"normalize", {"--quiet", "-zq", "{in}"}, 2, "", Try(p, "invalid option -- 'z'")},
      {"normalize", {"--quiet", "-nm"}, 2, "", Try(p, "option requires an argument -- 'm'")},
      {"normalize", {"--louder", "{in}"}, 2, "", Try(p, "unrecognized option '--louder'")},
      {"normalize", {"-n", "-m"}, 2, "", Try(p, "option requires an argument -- 'm'")},
      {"normalize", {"-n", "--max-peak"}, 2, "", Try(p, "option '--max-peak' requires an argument")},
      {"normalize", {"--quiet=yes", "{in}"}, 2, "", Try(p, "option '--quiet' doesn't allow an argument")},
      {"normalize", {"-m", "0", "{in}"}, 2, "", Try(p, "-m takes a percentage from 1 to 100, not '0'")},
      {"normalize", {"-l", "3", "{in}"}, 2, "", Try(p, "-l takes a loudness in LUFS from -70 to 0, not '3'")},
      {"normalize", {"-n", "--", "-n"}, 1, "", "normalize: -n: cannot open: No such file or directory\n"},
      {"normalize", {"-h"}, 0, "Usage: normalize", ""},
      {"normalize", {"-V"}, 0, "normalize (Marvok) ", ""},
  };
  // No row here sets OutputBits, so these runs are judged by exit status and printed text.
  for (const TLineCase& c : cases) Check(c);
}

}  // namespace
}  // namespace marvok::test
