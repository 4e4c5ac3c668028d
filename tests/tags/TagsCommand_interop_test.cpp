// `marvok-convert tags` as users run it: the built program, its output, the files it writes
// read back by mutagen, id3v2 and ffmpeg, its exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"
#include "tests/tags/Id3Bytes.h"
#include "tests/tags/MpegFrames.h"

using namespace marvok;
using namespace marvok::test::id3;
using marvok::test::Bytes;

namespace {

const std::string Program = std::string(MARVOK_BIN_DIR) + "/marvok-convert";
// A fixed path, so the interpreter that SetUp tests for mutagen is the same one that Mutagen runs.
const std::string Python = "/usr/bin/python3";

// What one command line gave; Status stays -1 until a program has run.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

std::string Quoted(const std::string& a) {
  std::string quoted = "'";
  for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a command line through the shell (after `prefix`, such as variables), its standard
// error captured through a file.
TRun RunCommand(const test::TempDir& dir, const std::vector<std::string>& args, const std::string& prefix = "") {
  std::string line = prefix;
  for (const std::string& a : args) line += Quoted(a) + " ";
  const auto err = dir.File("stderr.txt");
  TRun run;
  run.Status = test::RunProgram({"/bin/sh", "-c", line + "2>" + Quoted(err.string())}, &run.Out);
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

// Every frame mutagen sees, with all its fields (a picture's data as its length and digest),
// and the ID3v1 block's title; "none" for a file without ID3v2 tag.
std::string AllFrames(const std::filesystem::path& path) {
  std::string out;
  EXPECT_EQ(test::RunProgram({Python, "-c", R"(import sys, hashlib
from mutagen.id3 import ID3, ID3NoHeaderError
try:
    t = ID3(sys.argv[1], load_v1=False, translate=False)
except ID3NoHeaderError:
    print('none'); sys.exit(0)
print('version 2.%d' % t.version[1])
for k in sorted(t.keys()):
    f = t[k]
    if k.startswith('APIC'): print(k, f.mime, f.type, f.desc, len(f.data), hashlib.md5(f.data).hexdigest())
    else: print(k, repr(f))
)", path.string()}, &out), 0);
  return out;
}

class TagsCommand : public ::testing::Test {
protected:
  void SetUp() override {
    if (!test::HaveProgram("id3v2") || !test::HaveProgram("prlimit") || !test::HaveProgram("ffmpeg") ||
        test::RunProgram({Python, "-c", "import mutagen"}) != 0)
      GTEST_SKIP() << "needs id3v2, prlimit, ffmpeg and python3-mutagen";
    Plain = Dir.File("plain.mp3");
    test::WriteFile(Plain, test::MpegFrames(10));
    Tagged = Dir.File("tagged.mp3");
    test::WriteFile(Tagged, test::MpegFrames(10));
    ASSERT_EQ(test::RunProgram({"id3v2", "-t", "Velho", "-a", "Artista", "-A", "Disco", "-y", "1999", "-T", "4",
                                "-g", "8", Tagged.string()}), 0);
  }
  // A real MP3 tagged by mutagen as users' files are: a large cover, a comment, lyrics, a
  // ReplayGain text, a private frame, the title in UTF-16 (which a new title may not take the
  // room of), and an ID3v1 block.
  std::filesystem::path Rich(int version) {
    const auto mp3 = Dir.File("rich" + std::to_string(version) + ".mp3");
    EXPECT_EQ(test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=2", "-ac", "2", "-c:a",
                                "libmp3lame", "-b:a", "128k", "-write_xing", "0", "-id3v2_version", "0", mp3.string()}), 0);
    const std::string script = R"(import sys
from mutagen.id3 import ID3, APIC, COMM, USLT, TXXX, TIT2, TPE1, TALB, PRIV
t = ID3()
t.add(TIT2(encoding=1, text='Velho t\u00edtulo'))
t.add(TPE1(encoding=3, text='Artista'))
t.add(TALB(encoding=3, text='Disco'))
t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='capa', data=bytes((i * 7) % 251 for i in range(540000))))
t.add(COMM(encoding=3, lang='por', desc='', text='um coment\u00e1rio'))
t.add(COMM(encoding=3, lang='eng', desc='iTunNORM', text=' 0000044A'))
t.add(USLT(encoding=3, lang='por', desc='', text='a letra'))
t.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text='-6.50 dB'))
t.add(PRIV(owner='marvok.test', data=b'\x00\x01\xff'))
t.save(sys.argv[1], v2_version=int(sys.argv[2]), v1=2)
)";
    EXPECT_EQ(test::RunProgram({Python, "-c", script, mp3.string(), std::to_string(version)}), 0);
    return mp3;
  }
  test::TempDir Dir;
  std::filesystem::path Plain, Tagged;
};

// What follows the first ID3v2 tag up to the ID3v1 block: the sound, untouched.
Bytes Sound(const Bytes& file) {
  const std::size_t tag = 10 + (std::size_t(file[6]) << 21 | std::size_t(file[7]) << 14 | std::size_t(file[8]) << 7 | file[9]);
  return Bytes(file.begin() + std::ptrdiff_t(tag), file.end() - 128);
}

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

// '-' is standard input, a redirected file or a pipe, printed as a file named so would be.
TEST_F(TagsCommand, PrintsTheTagsOfStandardInput) {
  const TRun named = RunCommand(Dir, {Program, "tags", Tagged.string()});
  ASSERT_EQ(named.Status, 0);
  const std::string expected = "file: -" + named.Out.substr(named.Out.find('\n'));
  const std::string file = Quoted(Tagged.string()), program = Quoted(Program);
  for (const std::string& line : {program + " tags - < " + file, "cat " + file + " | " + program + " tags -"}) {
    SCOPED_TRACE(line);
    const TRun run = RunCommand(Dir, {"sh", "-c", line});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, expected);
    EXPECT_EQ(run.Err, "");
  }
}

TEST_F(TagsCommand, SetUpdatesTheFirstTagKeepingEveryOtherFrame) {
  for (int version : {3, 4}) {
    SCOPED_TRACE("ID3v2." + std::to_string(version));
    const auto mp3 = Rich(version);
    const Bytes before = test::ReadFile(mp3);
    std::string frames = AllFrames(mp3);
    TRun run = RunCommand(Dir, {Program, "tags", "--set", "title=Novo t\xC3\xADtulo \xE4\xB8\x96", "--set", "year=2020", mp3.string()});
    ASSERT_EQ(run.Status, 0) << run.Err;
    const Bytes after = test::ReadFile(mp3);
    // Every frame as mutagen saw it before, but the title and the year.
    std::string expected;
    std::istringstream lines(frames);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("TIT2 ", 0) != 0) expected += line + "\n";
    const std::string year = version == 4 ? "TDRC TDRC(encoding=<Encoding.LATIN1: 0>, text=['2020'])\n"
                                          : "TYER TYER(encoding=<Encoding.LATIN1: 0>, text=['2020'])\n";
    const std::string title = std::string("TIT2 TIT2(encoding=") + (version == 4 ? "<Encoding.UTF8: 3>" : "<Encoding.UTF16: 1>") +
                              ", text=['Novo t\xC3\xADtulo \xE4\xB8\x96'])\n";
    std::string got = AllFrames(mp3);
    EXPECT_NE(got.find(title), std::string::npos) << got;
    EXPECT_NE(got.find(year), std::string::npos) << got;
    got.erase(got.find(title), title.size());
    got.erase(got.find(year), year.size());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(Sound(after), Sound(before)) << "the sound's bytes";
    EXPECT_EQ(std::string(after.end() - 125, after.end() - 125 + 13), "Novo t\xEDtulo ?") << "the ID3v1 block updated";
    EXPECT_EQ(after.size(), before.size()) << "the change fits the room mutagen left";

    // Repeated edits keep the size and the sound, and id3lib (id3v2) reads the new values.
    for (int edit = 0; edit < 5; ++edit) {
      run = RunCommand(Dir, {Program, "tags", "-s", "artist=Artista " + std::string(edit * 3, 'x'), "-s", "comment=edit " +
                             std::to_string(edit), mp3.string()});
      ASSERT_EQ(run.Status, 0) << run.Err;
      EXPECT_EQ(std::filesystem::file_size(mp3), before.size()) << "edit " << edit;
    }
    EXPECT_EQ(Sound(test::ReadFile(mp3)), Sound(before));
    std::string listing;
    ASSERT_EQ(test::RunProgram({"id3v2", "-l", mp3.string()}, &listing), 0);
    EXPECT_NE(listing.find("Artista xxxxxxxxxxxx"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Velho"), std::string::npos) << "no stale title anywhere:\n" << listing;
  }
}

TEST_F(TagsCommand, SetTakesEveryKey) {
  TRun run = RunCommand(Dir, {Program, "tags", "--set", "title=T", "-s", "ARTIST=A", "-s", "album=Al", "-s", "albumartist=AA",
                              "-s", "year=2001", "-s", "track=5/10", "-s", "disc=1/2", "-s", "genre=Samba", "-s",
                              "comment=C \xC3\xA9", "-s", "TXXX:REPLAYGAIN_TRACK_GAIN=-3.2 dB", "-s", "tcom=Compositor",
                              Plain.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Mutagen(Plain), "version 2.4\nCOMM::eng=C \xC3\xA9\nTALB=Al\nTCOM=Compositor\nTCON=Samba\nTDRC=2001\nTIT2=T\n"
                            "TPE1=A\nTPE2=AA\nTPOS=1/2\nTRCK=5/10\nTXXX:REPLAYGAIN_TRACK_GAIN=-3.2 dB\n");
  run = RunCommand(Dir, {Program, "tags", Plain.string()});
  EXPECT_EQ(run.Out, "file: " + Plain.string() + "\ntag: ID3v2.4\ntitle: T\nartist: A\nalbum: Al\nalbumartist: AA\nyear: 2001\n"
                     "track: 5/10\ndisc: 1/2\ngenre: Samba\ncomment: C \xC3\xA9\ncomposer: Compositor\n"
                     "TXXX:REPLAYGAIN_TRACK_GAIN: -3.2 dB\n");
  // An empty value removes its key; a file without an ID3v1 block gets none.
  run = RunCommand(Dir, {Program, "tags", "--set", "album=", "-s", "TXXX:REPLAYGAIN_TRACK_GAIN=", "-s", "comment=", Plain.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(Mutagen(Plain), "version 2.4\nTCOM=Compositor\nTCON=Samba\nTDRC=2001\nTIT2=T\nTPE1=A\nTPE2=AA\nTPOS=1/2\nTRCK=5/10\n");
  const Bytes file = test::ReadFile(Plain);
  const Bytes sound = test::MpegFrames(10);
  EXPECT_TRUE(std::equal(sound.begin(), sound.end(), file.end() - std::ptrdiff_t(sound.size())));
}

TEST_F(TagsCommand, DeleteRemovesTheTagsInFrontAndTheId3v1Block) {
  const auto mp3 = Rich(3);
  const Bytes before = test::ReadFile(mp3);
  // A tag stacked behind the first by an earlier writer goes too.
  const Bytes stacked = Cat({Bytes(before.begin(), before.end() - std::ptrdiff_t(Sound(before).size()) - 128),
                             Tag(4, 0, Frame24("TIT2", Latin1Text("stacked")), 40), Sound(before),
                             Bytes(before.end() - 128, before.end())});
  test::WriteFile(mp3, stacked);
  ::chmod(mp3.c_str(), 0604);
  TRun run = RunCommand(Dir, {Program, "tags", "--delete", mp3.string()});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(test::ReadFile(mp3), Sound(before));
  EXPECT_EQ(AllFrames(mp3), "none\n");
  struct stat status {};
  ::stat(mp3.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  run = RunCommand(Dir, {Program, "tags", mp3.string()});
  EXPECT_EQ(run.Out, "file: " + mp3.string() + "\ntag: none\n");
}

// In front of any other kind a tag leaves a file its players cannot read: refused, untouched.
// A tag that an earlier version put in front of one can be removed.
TEST_F(TagsCommand, SetRefusesEveryKindButMpegAudio) {
  struct Case {
    std::string name;
    std::vector<std::string> encode;   // ffmpeg's options for it
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{
           {"s.m4a", {"-c:a", "aac"}, "an MP4/M4A file"},
           {"s.ogg", {"-c:a", "libvorbis"}, "an Ogg Vorbis file"},
           {"s.opus", {"-c:a", "libopus"}, "an Ogg Opus file"},
           {"s.flac", {}, "a FLAC file"},
           {"s.wav", {}, "a WAV file"},
           {"s.aiff", {}, "an AIFF file"},
           {"s.aac", {"-c:a", "aac", "-f", "adts"}, "an AAC (ADTS) file"},
           {"s.mka", {}, "a Matroska/WebM file"},
           {"named.mp3", {"-f", "flac"}, "a FLAC file"},
       }) {
    SCOPED_TRACE(c.name);
    const auto path = Dir.File(c.name);
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(path.string());
    ASSERT_EQ(test::RunProgram(args), 0);
    const Bytes before = test::ReadFile(path);
    TRun run = RunCommand(Dir, {Program, "tags", "--set", "title=Novo", path.string()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "marvok-convert: " + path.string() + ": " + c.kind +
                           ": ID3v2 tags are written only in MPEG audio files (MP3, MP2, MP1); the file is unchanged\n");
    EXPECT_EQ(test::ReadFile(path), before);

    // The same kind behind a tag is still that kind; --delete gives the file back.
    test::WriteFile(path, Cat({Tag(4, 0, Frame24("TIT2", Latin1Text("x")), 100), before}));
    run = RunCommand(Dir, {Program, "tags", "--set", "title=Novo", path.string()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(": " + c.kind + ": "), std::string::npos) << run.Err;
    run = RunCommand(Dir, {Program, "tags", "--delete", path.string()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(test::ReadFile(path), before);
  }
}

// A read that fails is no missing tag: the run fails and the file stays as it was.
TEST_F(TagsCommand, AReadErrorOnTheTagFailsTheRunAndLeavesTheFile) {
  const Bytes before = test::ReadFile(Tagged);
  // The loader splits LD_PRELOAD at spaces: the fixture is preloaded from the temporary folder.
  const auto fixture = Dir.File("failing.so");
  std::filesystem::copy_file(MARVOK_FAILING_READ, fixture);
  const std::string preload = "LD_PRELOAD=" + Quoted(fixture.string()) +
                              " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
                              " MARVOK_FAIL_READ_PATH=/tagged.mp3 ";
  for (const std::string after : {"0", "20", "4000"}) {   // the header, the frames, what follows them
    SCOPED_TRACE("fails from byte " + after);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--set", "title=Novo"}, {"--delete"}, {}}) {
      std::vector<std::string> line = {Program, "tags"};
      line.insert(line.end(), args.begin(), args.end());
      line.push_back(Tagged.string());
      const TRun run = RunCommand(Dir, line, preload + "MARVOK_FAIL_READ_AFTER=" + after + " ");
      EXPECT_EQ(run.Status, 1) << run.Out;
      EXPECT_NE(run.Err.find("marvok-convert: " + Tagged.string() + ": Input/output error"), std::string::npos) << run.Err;
      EXPECT_EQ(test::ReadFile(Tagged), before);
    }
  }
}

TEST_F(TagsCommand, UsageErrorsChangeNothing) {
  const Bytes before = test::ReadFile(Tagged);
  const std::string f = Tagged.string();
  const std::string keys = "(title, artist, album, albumartist, year, track, disc, genre, comment, TXXX:DESC or a text frame such as TCOM)";
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {{"tags"}, "tags needs at least one FILE"},
           {{"tags", "--set", "title=x"}, "tags needs at least one FILE"},
           {{"tags", "--set", "mood=calm", f}, "--set: unknown key 'mood' " + keys},
           {{"tags", "--set", "TXXX=calm", f}, "--set: unknown key 'TXXX' " + keys},
           {{"tags", "--set", "TXXX:=calm", f}, "--set: unknown key 'TXXX:' " + keys},
           {{"tags", "--set", "title", f}, "--set: 'title' is not KEY=VALUE"},
           {{"tags", "-s", "year=20x1", f}, "-s: year must be up to 4 digits, not '20x1'"},
           {{"tags", "--set", "track=a/b", f}, "--set: track must be N or N/M, not 'a/b'"},
           {{"tags", "--set", "disc=1/", f}, "--set: disc must be N or N/M, not '1/'"},
           {{"tags", "--delete", "--set", "title=x", f}, "--delete and --set cannot be combined"},
           // Standard input is only read: a change needs the file's name (the other files wait too).
           {{"tags", "--set", "title=x", "-"}, "--set cannot change standard input ('-'); name the file"},
           {{"tags", "-d", f, "-"}, "--delete cannot change standard input ('-'); name the file"},
           {{"tags", "--set"}, "option '--set' requires an argument"},
           {{"tags", "--colour", f}, "unrecognized option '--colour'"},
       }) {
    std::vector<std::string> args = {Program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = RunCommand(Dir, args);
    EXPECT_EQ(run.Status, 2) << c.reason;
    EXPECT_EQ(run.Err, "marvok-convert: " + c.reason + "\nTry 'marvok-convert --help' for more information.\n");
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_TRUE(test::ReadFile(Tagged) == before);
  const TRun help = RunCommand(Dir, {Program, "tags", "--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("marvok-convert tags --delete FILE"), std::string::npos);
}

TEST_F(TagsCommand, AWriteBeyondAFileSizeLimitFailsAndLeavesTheFile) {
  const Bytes before = test::ReadFile(Tagged);
  const TRun run = RunCommand(Dir, {"prlimit", "--fsize=" + std::to_string(before.size() + 3), Program, "tags", "--set",
                                    "title=" + std::string(5000, 'n'), Tagged.string()});   // beyond the tag's room
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "marvok-convert: " + Tagged.string() + ": File too large; the file is unchanged\n");
  EXPECT_TRUE(test::ReadFile(Tagged) == before);
  EXPECT_EQ(test::RunProgram({"sh", "-c", "ls -A " + Quoted(Dir.Path().string()) + " | grep -c marvok-tags"}), 1)
      << "no temporary file left";
}

}  // namespace
