// `marvok-convert tags` as users run it: the built program, its output, the files it writes
// read back by mutagen, its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

using namespace marvok;

namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";
// A fixed path, so the interpreter that SetUp tests for mutagen is the same one that Mutagen runs.
const std::string Python = "/usr/bin/python3";

// What one command line gave; Status stays -1 until a program has run.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// Runs a command line through the shell, its standard error captured through a file.
TRun RunCommand(const test::TempDir& dir, const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    // Single quotes keep the shell from expanding anything in an argument. A quote inside has to
    // close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += quoted + "' ";
  }
  const auto err = dir.File("stderr.txt");
  TRun run;
  run.Status = test::RunProgram({"/bin/sh", "-c", line + "2>'" + err.string() + "'"}, &run.Out);
  // Each run overwrites stderr.txt, so its text is taken into the result before another command
  // can start.
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  run.Err = text.str();
  return run;
}

// mutagen's reading of a file's ID3v2 tag (without the values of an ID3v1 block, which it
// would add): "version 2.N" and "FRAME=text" lines.
std::string Mutagen(const std::filesystem::path& path) {
  std::string out;
  // The keys are sorted, so the order of the frames in the file does not matter to the expected
  // text. A failing script is reported here, and the caller's comparison then shows what was
  // printed.
  EXPECT_EQ(test::RunProgram({Python, "-c",
                              "import sys\nfrom mutagen.id3 import ID3\nt = ID3(sys.argv[1], load_v1=False)\n"
                              "print('version 2.%d' % t.version[1])\n"
                              "for k in sorted(t.keys()): print('%s=%s' % (k, t[k].text[0]))",
                              path.string()}, &out), 0);
  return out;
}

// Gives each test two files with the same 4000 bytes of content, one bare and one tagged by the
// id3v2 program, so that the command has to read a tag it did not write itself.
class TagsCommand : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a machine without these tools
    // reports skipped tests, not failures.
    if (!test::HaveProgram("id3v2") || !test::HaveProgram("prlimit") ||
        test::RunProgram({Python, "-c", "import mutagen"}) != 0)
      GTEST_SKIP() << "needs id3v2, prlimit and python3-mutagen";
    // Content the tags go in front of (a WAV file would be refused: see below).
    Plain = Dir.File("plain.mp3");
    test::WriteFile(Plain, test::Pattern(4000));
    Tagged = Dir.File("tagged.mp3");
    test::WriteFile(Tagged, test::Pattern(4000));
    // Genre 8 is the one printed as Jazz. The id3v2 program leaves both an ID3v2.3 tag and an
    // ID3v1 block, which is why the first test expects every value twice.
    ASSERT_EQ(test::RunProgram({"id3v2", "-t", "Velho", "-a", "Artista", "-A", "Disco", "-y", "1999", "-T", "4",
                                "-g", "8", Tagged.string()}), 0);
  }
  // GoogleTest builds a new fixture object for each test, so changes made to these files in one
  // test do not reach the next.
  test::TempDir Dir;
  std::filesystem::path Plain, Tagged;
};

TEST_F(TagsCommand, PrintsTheTagsOfEachFile) {
  // The missing file stands between the two good ones: its error must not stop the files after it,
  // yet must still show in the exit status.
  const TRun run = RunCommand(Dir, {Program, "tags", Tagged.string(), Dir.File("missing.mp3").string(), Plain.string()});
  EXPECT_EQ(run.Status, 1) << "a file that cannot be read";
  EXPECT_EQ(run.Out, "file: " + Tagged.string() +
                         "\ntag: ID3v2.3\ntitle: Velho\nartist: Artista\nalbum: Disco\nyear: 1999\ntrack: 4\ngenre: Jazz\n"
                         "tag: ID3v1\ntitle: Velho\nartist: Artista\nalbum: Disco\nyear: 1999\ntrack: 4\ngenre: Jazz\n"
                         "\nfile: " + Plain.string() + "\ntag: none\n");
  EXPECT_EQ(run.Err, "marvok-convert: " + Dir.File("missing.mp3").string() + ": No such file or directory\n");
}

TEST_F(TagsCommand, SetWritesAVersion24TagKeepingTheOtherValues) {
  // Mixes the spellings of the option and gives one key in capitals. In "--set=album=" the first
  // '=' ends the option name and the second ends the key, so the value is empty and the album is
  // removed. The title has a character outside Latin-1, which the tag must carry unharmed.
  TRun run = RunCommand(Dir, {Program, "tags", "--set", "title=Novo t\xC3\xADtulo \xE4\xB8\x96", "-s", "YEAR=2020",
                       "--set=album=", "--set", "track=5/10", Tagged.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, "");
  // Artist and genre were not named on the command line and come through from the old tag; there
  // is no TALB line because the album was emptied.
  EXPECT_EQ(Mutagen(Tagged), "version 2.4\nTCON=Jazz\nTDRC=2020\nTIT2=Novo t\xC3\xADtulo \xE4\xB8\x96\nTPE1=Artista\nTRCK=5/10\n");
  run = RunCommand(Dir, {Program, "tags", Tagged.string()});
  EXPECT_EQ(run.Status, 0);
  // Compares the text before the ID3v1 part. Without such a part find gives npos, and the whole
  // output is compared.
  EXPECT_EQ(run.Out.substr(0, run.Out.find("tag: ID3v1")),
            "file: " + Tagged.string() + "\ntag: ID3v2.4\ntitle: Novo t\xC3\xADtulo \xE4\xB8\x96\nartist: Artista\n"
            "year: 2020\ntrack: 5/10\ngenre: Jazz\n");

  // A file without a tag gets one with only the values given.
  run = RunCommand(Dir, {Program, "tags", "--set", "genre=Jazz", "--set", "artist=Eu", Plain.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Mutagen(Plain), "version 2.4\nTCON=Jazz\nTPE1=Eu\n");
}

TEST_F(TagsCommand, UsageErrorsChangeNothing) {
  const test::Bytes before = test::ReadFile(Tagged);
  const std::string f = Tagged.string();
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // The expected reasons name the option as it was typed, -s or --set. Values are checked in full:
  // "20x1" is refused although it begins with digits.
  for (const Case& c : std::vector<Case>{
           {{"tags"}, "tags needs at least one FILE"},
           {{"tags", "--set", "title=x"}, "tags needs at least one FILE"},
           {{"tags", "--set", "mood=calm", f}, "--set: unknown key 'mood' (title, artist, album, year, track or genre)"},
           {{"tags", "--set", "title", f}, "--set: 'title' is not KEY=VALUE"},
           {{"tags", "-s", "year=20x1", f}, "-s: year must be up to 4 digits, not '20x1'"},
           {{"tags", "--set", "track=a/b", f}, "--set: track must be N or N/M, not 'a/b'"},
           {{"tags", "--set"}, "option '--set' requires an argument"},
           {{"tags", "--colour", f}, "unrecognized option '--colour'"},
       }) {
    std::vector<std::string> args = {Program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = RunCommand(Dir, args);
    // Status 2 means a wrong command line; trouble with a file gives 1, as in the other tests.
    EXPECT_EQ(run.Status, 2) << c.reason;
    EXPECT_EQ(run.Err, "marvok-convert: " + c.reason + "\nTry 'marvok-convert --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  // One comparison after the loop is enough, since a change made by any of the rows would still
  // show.
  EXPECT_TRUE(test::ReadFile(Tagged) == before);
  const TRun help = RunCommand(Dir, {Program, "tags", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("marvok-convert tags --set KEY=VALUE"), std::string::npos);
}

TEST_F(TagsCommand, AWriteBeyondAFileSizeLimitFailsAndLeavesTheFile) {
  const test::Bytes before = test::ReadFile(Tagged);
  // The limit leaves room for 3 bytes more than the file has now, too few for the new tag. Passing
  // such a limit raises SIGXFSZ, which ends a process by default, so exit status 1 with a message
  // also shows that the program outlives the signal.
  const TRun run = RunCommand(Dir, {"prlimit", "--fsize=" + std::to_string(before.size() + 3), Program, "tags", "--set",
                             "title=Novo", Tagged.string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "marvok-convert: " + Tagged.string() +
                         ": the tag could not be written (no space left, or a size limit); the file is unchanged\n");
  EXPECT_TRUE(test::ReadFile(Tagged) == before);
}

}  // namespace

// A tag in front of a RIFF header would leave a file no WAV reader takes (sox refuses it).
TEST_F(TagsCommand, SetRefusesAWavFileAndLeavesIt) {
  // A small but complete WAV file: 800 bytes of 16-bit mono make 400 frames.
  const auto wav = Dir.File("song.wav");
  test::WavBuilder().FmtPcm(1, 8000, 16).Data(test::Pattern(800)).WriteTo(wav);
  const test::Bytes before = test::ReadFile(wav);
  const TRun run = RunCommand(Dir, {Program, "tags", "--set", "title=Novo", wav.string()});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "marvok-convert: " + wav.string() +
                         ": a WAV file: a tag in front of its RIFF header would make it unreadable as WAV; the file is unchanged\n");
  EXPECT_TRUE(test::ReadFile(wav) == before);
  // Has a separate program read the file through to its end, as a check that does not rest on the
  // byte comparison alone.
  EXPECT_EQ(RunCommand(Dir, {"sox", wav.string(), "-n", "stat"}).Status, 0);
}
