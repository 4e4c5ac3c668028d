// ID3 tags against the peers: files tagged by mutagen and id3v2 read as they read them, and
// tags Marvok writes read back by mutagen, ffprobe and id3v2, the audio after them intact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/tags/TagText.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/support/WavBuilder.h"

using namespace marvok;
using marvok::test::Bytes;

namespace {

// Each test starts from a sine tone that SetUp encodes with lame into base.mp3 in a temporary
// folder, and is skipped when a peer is missing. Tag contents travel as maps from a key such as
// title to a UTF-8 value: DumpWithMutagen fills one per file from the output of a Python script,
// ReadWithMarvok fills one from TId3v2Tags, and most checks compare whole maps. Two tests let a
// peer write and Marvok read; the other two let Marvok write and the peers read. The keys in
// DumpScript and in ReadWithMarvok must stay the same, or equal tags compare as different.
const std::string Python = "/usr/bin/python3";

// Makes the tagged files in a folder (argument 1) from base.mp3 there. Where mutagen cannot
// write a form (unsynchronisation, an extended header, UTF-16 with the big-endian mark, a
// picture before the texts), the tag is put together from mutagen's own frames and helpers.
const char* const MakeScript = R"PY(
import os, random, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, TRCK, TDRC, TCOM, TENC, TCOP, TLAN, WXXX, APIC, COMM
from mutagen.id3._util import unsynch, BitPaddedInt
d = sys.argv[1]
audio = open(os.path.join(d, 'base.mp3'), 'rb').read()
rnd = random.Random(7)
picture = bytes(rnd.randrange(256) for _ in range(40000))

def texts(enc, title='T\u00edtulo \u00ff \u4e16\u754c'):
    return [TIT2(encoding=enc, text=title), TPE1(encoding=enc, text='Artista \u00e9'),
            TALB(encoding=enc, text='\u00c1lbum'), TCON(encoding=enc, text='Rock'),
            TRCK(encoding=enc, text='3/12'), TDRC(encoding=enc, text='2021-05-04'),
            TCOM(encoding=enc, text='Compositor'), TENC(encoding=enc, text='LAME'),
            TCOP(encoding=enc, text='(c) 2021'), TLAN(encoding=enc, text='por'),
            WXXX(encoding=enc, desc='site', url='https://example.org/a'),
            COMM(encoding=enc, lang='por', desc='', text='um coment\u00e1rio')]

def save(name, frames, version):
    path = os.path.join(d, name)
    open(path, 'wb').write(audio)
    tags = ID3()
    for f in frames:
        tags.add(f)
    tags.save(path, v2_version=version)

def ss(n):
    return BitPaddedInt.to_str(n, width=4)

def raw24(frames_bytes, flags=0, ext=b'', padding=64):
    body = ext + frames_bytes + b'\x00' * padding
    return b'ID3\x04\x00' + bytes([flags]) + ss(len(body)) + body

def frame24(frame, unsync=False, flags=0):
    data = frame._writeData()
    if unsync:
        return frame.FrameID.encode() + ss(len(unsynch.encode(data)) + 4) + bytes([0, 0x03]) + ss(len(data)) + unsynch.encode(data)
    return frame.FrameID.encode() + ss(len(data)) + bytes([0, flags]) + data

def write(name, tag):
    open(os.path.join(d, name), 'wb').write(tag + audio)

save('v23_utf16.mp3', texts(1), 3)
save('v24_utf8.mp3', texts(3), 4)
save('v24_utf16.mp3', texts(1), 4)
save('v24_utf16be.mp3', texts(2), 4)
save('v24_latin1.mp3', texts(0, title='T\u00edtulo \u00ff'), 4)
save('v24_long_title.mp3', texts(3, title='x' * 200 + '\u00e9'), 4)
save('v23_long_title.mp3', texts(1, title='y' * 201), 3)
save('v24_cover.mp3', texts(3) + [APIC(encoding=3, mime='image/jpeg', type=3, desc='Capa', data=picture)], 4)
save('v23_cover.mp3', texts(1) + [APIC(encoding=1, mime='image/jpeg', type=3, desc='Capa', data=picture)], 3)

# UTF-16 with the big-endian mark FE FF.
be = b''
for f in texts(1):
    data = f._writeData()
    if data[:3] == b'\x01\xff\xfe':
        text = data[3:].decode('utf-16-le')
        data = b'\x01\xfe\xff' + text.encode('utf-16-be')
    be += f.FrameID.encode() + ss(len(data)) + b'\x00\x00' + data
write('v24_utf16_fe_ff.mp3', raw24(be))

# A picture first, the texts after it.
write('v24_picture_first.mp3', raw24(frame24(APIC(encoding=3, mime='image/png', type=3, desc='', data=picture)) +
                                     b''.join(frame24(f) for f in texts(3))))

# Unsynchronisation: per frame in 2.4, over the whole tag in 2.3 (mutagen's own v2.3 bytes).
write('v24_unsync.mp3', raw24(b''.join(frame24(f, unsync=True) for f in texts(1))))
v23 = open(os.path.join(d, 'v23_utf16.mp3'), 'rb').read()
size = BitPaddedInt(v23[6:10])
body = unsynch.encode(v23[10:10 + size])
write('v23_unsync.mp3', b'ID3\x03\x00\x80' + ss(len(body)) + body)

# Extended headers: 2.3 (size 6 after the field, no CRC), 2.4 (size 6 counting itself).
ext = b'\x00\x00\x00\x06\x00\x00\x00\x00\x00\x00'
body = ext + v23[10:10 + size]
write('v23_extended.mp3', b'ID3\x03\x00\x40' + ss(len(body)) + body)
write('v24_extended.mp3', raw24(b''.join(frame24(f) for f in texts(3)), flags=0x40, ext=ss(6) + b'\x01\x00'))
)PY";

// Prints NAME<TAB>KEY<TAB>VALUE for every value mutagen reads in the files given.
const char* const DumpScript = R"PY(
import sys, os
from mutagen.id3 import ID3
keys = [('title', 'TIT2'), ('artist', 'TPE1'), ('album', 'TALB'), ('genre', 'TCON'), ('track', 'TRCK'),
        ('composer', 'TCOM'), ('encoder', 'TENC'), ('copyright', 'TCOP'), ('language', 'TLAN')]
for path in sys.argv[1:]:
    tags = ID3(path, load_v1=False)
    name = os.path.basename(path)
    print('%s\tversion\t2.%d' % (name, tags.version[1]))
    for key, frame in keys:
        if frame in tags:
            print('%s\t%s\t%s' % (name, key, tags[frame].text[0]))
    if 'TDRC' in tags:
        print('%s\tyear\t%s' % (name, str(tags['TDRC'].text[0])[:4]))
    links = tags.getall('WXXX')
    if links:
        print('%s\tlink\t%s' % (name, links[0].url))
    print('%s\tcomments\t%d' % (name, len(tags.getall('COMM'))))
)PY";

using TValues = std::map<std::string, std::string>;   // key -> UTF-8 value

// One Python process reads all the files, so a file that mutagen cannot open ends the script and
// the files after it get no entry either. The outer key is the base name that the script prints,
// not the path.
std::map<std::string, TValues> DumpWithMutagen(const test::TempDir& dir, const std::vector<std::string>& files) {
  const auto script = dir.File("dump.py");
  // The unnamed stream is closed at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(script) << DumpScript;
  std::vector<std::string> args = {Python, script.string()};
  for (const std::string& f : files) args.push_back(dir.File(f).string());
  std::string out;
  EXPECT_EQ(test::RunProgram(args, &out), 0) << "mutagen could not read the files";
  std::map<std::string, TValues> result;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first two tabs split a line, so a value may hold tabs of its own, but not a line
    // break. For "v24_utf8.mp3<TAB>track<TAB>3/12", a is 12 and b is 18: the name is the first 12
    // characters, the key the 5 from 13 on, the value the rest.
    const auto a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    result[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = line.substr(b + 1);
  }
  return result;
}

// Gives the map that DumpScript would give for the same file, but without "comments", which the
// callers must erase or leave out. A file without a tag gives an empty map.
TValues ReadWithMarvok(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  // An ASSERT returns without a value, so it cannot stand in a function that returns a map.
  EXPECT_GE(fd, 0);
  TId3v2Tags tags;
  const bool found = tags.ReadFromFile(fd);
  ::close(fd);
  if (!found) return {};
  // LastVersion is the number after the dot, as the script prints it. Track and year are byte
  // strings and are widened first, so that every value reaches the map through the same UTF-8
  // conversion.
  TValues v = {{"version", "2." + std::to_string(tags.LastVersion)},
               {"title", WideToUtf8(tags.Title())},       {"artist", WideToUtf8(tags.Artist())},
               {"album", WideToUtf8(tags.Album())},       {"genre", WideToUtf8(tags.Genre())},
               {"track", WideToUtf8(Latin1ToWide(tags.Track()))},
               {"year", WideToUtf8(Latin1ToWide(tags.Year()))},
               {"composer", WideToUtf8(tags.Composer())}, {"encoder", WideToUtf8(tags.Encoder())},
               {"copyright", WideToUtf8(tags.Copyright())}, {"language", WideToUtf8(tags.Language())},
               {"link", WideToUtf8(tags.Link())}};
  // DumpScript prints no line for a frame that is absent, so an empty value has to leave the map,
  // or an absent link would compare as different. erase returns the next element, which is why the
  // loop has no step of its own.
  for (auto it = v.begin(); it != v.end();) it = it->second.empty() ? v.erase(it) : std::next(it);
  return v;
}

// mutagen is a module and not a program, so only an import run by the same interpreter shows that
// it is there. It comes last because it starts a process, and a missing program ends the chain
// before it.
bool HavePeers() {
  return test::HaveProgram("lame") && test::HaveProgram("sox") && test::HaveProgram("ffmpeg") &&
         test::HaveProgram("ffprobe") && test::HaveProgram("id3v2") &&
         test::RunProgram({Python, "-c", "import mutagen"}) == 0;
}

// GoogleTest builds a new fixture for each test, so a test may tag base.mp3 in place without the
// next one seeing it.
class Id3Interop : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!HavePeers()) GTEST_SKIP() << "needs lame, sox, ffmpeg, id3v2 and python3-mutagen";
    const auto wav = Dir.File("base.wav");
    // With -n sox takes no input and makes the sound itself: 1.5 seconds, 440 Hz in the first
    // channel and 660 Hz in the second. A failed ASSERT here keeps the body from running without
    // its files.
    ASSERT_EQ(test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1.5",
                                "sine", "440", "sine", "660"}), 0);
    ASSERT_EQ(test::RunProgram({"lame", "--quiet", "-b", "128", wav.string(), Dir.File("base.mp3").string()}), 0);
  }
  // The decoded samples, as ffmpeg gives them.
  std::string Decode(const std::string& name) {
    std::string pcm;
    // The output is bare 16-bit samples without a header, so equal strings mean equal sound
    // whatever the tags hold. A failed run is recorded, yet the caller still gets what arrived.
    EXPECT_EQ(test::RunProgram({"ffmpeg", "-v", "error", "-i", Dir.File(name).string(), "-f", "s16le", "-"}, &pcm), 0);
    return pcm;
  }
  test::TempDir Dir;
};

// The expected values come from mutagen's reading of the same files, so each form is compared with
// a peer and not with a list kept here. The U+00FF in most titles is FF 00 in little-endian
// UTF-16, which gives unsynchronisation something to escape besides the byte order marks.
TEST_F(Id3Interop, TagsWrittenByMutagenReadAsMutagenReadsThem) {
  const auto script = Dir.File("make.py");
  std::ofstream(script) << MakeScript;
  ASSERT_EQ(test::RunProgram({Python, script.string(), Dir.Path().string()}), 0);
  const std::vector<std::string> files = {
      "v23_utf16.mp3",      "v24_utf8.mp3",        "v24_utf16.mp3",         "v24_utf16be.mp3",
      "v24_latin1.mp3",     "v24_long_title.mp3",  "v23_long_title.mp3",    "v24_cover.mp3",
      "v23_cover.mp3",      "v24_utf16_fe_ff.mp3", "v24_picture_first.mp3", "v24_unsync.mp3",
      "v23_unsync.mp3",     "v23_extended.mp3",    "v24_extended.mp3"};
  const std::map<std::string, TValues> expected = DumpWithMutagen(Dir, files);
  // A file without output would otherwise show only as an exception from at() below.
  ASSERT_EQ(expected.size(), files.size());
  for (const std::string& name : files) {
    TValues want = expected.at(name);
    // texts() puts one COMM frame into each file. The count has no counterpart in ReadWithMarvok,
    // so it is erased before the maps are compared.
    EXPECT_EQ(want.at("comments"), "1") << name << ": the comment is there to be passed over";
    want.erase("comments");
    // The twelve are the version, nine text values, the year and the link. Without this check, a
    // value that both readers missed would pass as equal.
    ASSERT_EQ(want.size(), 12u) << name << ": mutagen must see every value";
    EXPECT_EQ(ReadWithMarvok(Dir.File(name)), want) << name;
  }
  // The sample of the texts that the cases hold, as mutagen reads them.
  EXPECT_EQ(expected.at("v24_utf16_fe_ff.mp3").at("title"), "T\xC3\xADtulo \xC3\xBF \xE4\xB8\x96\xE7\x95\x8C");
  // 200 letters and an e-acute of two bytes in UTF-8 make 202. A size above 127 no longer fits in
  // the lowest byte of a version 2.4 frame size, which holds seven bits per byte.
  EXPECT_EQ(expected.at("v24_long_title.mp3").at("title").size(), 202u);
}

// One run of id3v2 writes both an ID3v2 tag and an ID3v1 block, and each is read back with its own
// class.
TEST_F(Id3Interop, TagsWrittenById3v2ReadRight) {
  const auto path = Dir.File("base.mp3");
  // id3v2 converts its arguments from the locale's character set: UTF-8 here, whatever the
  // login's locale.
  ASSERT_EQ(test::RunProgram({"env", "LC_ALL=C.UTF-8", "id3v2", "-t", "Id3 t\xC3\xADtulo", "-a", "Id3 artist",
                              "-A", "Id3 album", "-y", "1999", "-T", "4/12", "-g", "17", "-c", "a comment",
                              path.string()}), 0);
  TValues v2 = ReadWithMarvok(path);
  // Genre number 17 is Rock in the ID3v1 list. Comparing the whole map also shows that no
  // composer, link or other value appears that was not set.
  EXPECT_EQ(v2, (TValues{{"version", "2.3"}, {"title", "Id3 t\xC3\xADtulo"}, {"artist", "Id3 artist"},
                         {"album", "Id3 album"}, {"year", "1999"}, {"track", "4/12"}, {"genre", "Rock"}}));
  const int fd = ::open(path.c_str(), O_RDONLY);
  TId3v1Tags v1;
  ASSERT_TRUE(v1.ReadFromFile(fd));
  ::close(fd);
  EXPECT_EQ(v1.Title(), "Id3 t\xEDtulo") << "id3v2 writes ISO 8859-1 in the ID3v1 block";
  EXPECT_EQ(v1.Artist(), "Id3 artist");
  EXPECT_EQ(v1.Album(), "Id3 album");
  EXPECT_EQ(v1.Year(), 1999);
  // ID3v1 has one byte for the track, so the 12 of "4/12" is lost there.
  EXPECT_EQ(v1.Track(), 4);
  EXPECT_EQ(v1.Comment(), "a comment");
  EXPECT_EQ(v1.Genre(), "Rock");
}

TEST_F(Id3Interop, TagsWrittenByMarvokReadRightInThePeers) {
  // Replaces the stereo WAV from SetUp by a short mono one; base.mp3 is already encoded and not
  // affected. The loop then tags both kinds of file.
  ASSERT_EQ(test::RunProgram({"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", Dir.File("base.wav").string(),
                              "synth", "0.7", "sine", "300"}), 0);
  for (const std::string name : {"base.mp3", "base.wav"}) {
    const std::string before = Decode(name);
    // Two failed decodes would compare as equal at the end, so there must be samples to begin
    // with.
    ASSERT_FALSE(before.empty());
    const auto path = Dir.File(name);
    const std::string title(201, 'z');
    {
      const int fd = ::open(path.c_str(), O_RDWR);
      TId3v2Tags tags;
      // In UTF-8 this is 201 + 1 + 2 + 3 = 207 bytes, again more than one seven-bit size byte can
      // tell.
      tags.SetTitle(std::u16string(title.begin(), title.end()) + u" \u00e9\u4e16");
      tags.SetArtist(u"Artista \u00e9");
      tags.SetAlbum(u"");   // left out, and only it
      tags.SetGenre(u"Rock");
      tags.SetYear("2024");
      tags.SetTrack("7/9");
      tags.SetComposer(u"Compositor");
      tags.SetLink(u"https://example.org/b");
      ASSERT_TRUE(tags.WriteToFile(fd, true));
      TId3v1Tags v1;
      v1.SetTitle("T\xEDtulo");
      v1.SetArtist("Artista");
      v1.SetYear(1990);   // a year of its own, so the readers show which tag they took
      v1.SetTrack(7);
      v1.SetGenre("Jazz");
      ASSERT_TRUE(v1.WriteToFile(fd, false));
      ::close(fd);
    }
    const std::string utf8Title = title + " \xC3\xA9\xE4\xB8\x96";
    // There is no album key, because an empty album must give no frame at all, while the count of
    // comments is printed even when it is zero. DumpScript loads with load_v1=False, so a value
    // from the ID3v1 block cannot stand in for a missing frame.
    TValues want = {{"version", "2.4"}, {"title", utf8Title}, {"artist", "Artista \xC3\xA9"}, {"genre", "Rock"},
                    {"year", "2024"}, {"track", "7/9"}, {"composer", "Compositor"}, {"link", "https://example.org/b"},
                    {"comments", "0"}};
    EXPECT_EQ(DumpWithMutagen(Dir, {name}).at(name), want) << name;

    // mutagen fills what the ID3v2 tag lacks from the ID3v1 block: the year must be there.
    std::string merged;
    ASSERT_EQ(test::RunProgram({Python, "-c", "import sys\nfrom mutagen.id3 import ID3\nprint(ID3(sys.argv[1])['TDRC'])",
                                path.string()}, &merged), 0);
    // 1990 here would mean that the ID3v2 tag had no year that mutagen could read.
    EXPECT_EQ(merged, "2024\n") << name;

    std::string probe;
    ASSERT_EQ(test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "format_tags=title,artist,genre,date,track,composer",
                                "-of", "default=noprint_wrappers=1", path.string()}, &probe), 0);
    // The line break is part of the search, so a longer value such as "2024-01" does not pass for
    // "2024".
    for (const std::string& line : {"TAG:title=" + utf8Title, std::string("TAG:artist=Artista \xC3\xA9"), std::string("TAG:genre=Rock"),
                                   std::string("TAG:date=2024"), std::string("TAG:track=7/9"), std::string("TAG:composer=Compositor")})
      EXPECT_NE(probe.find(line + "\n"), std::string::npos) << name << ": " << line << " in\n" << probe;

    // id3lib, under id3v2, knows ID3v2 only up to version 2.3; it reads the ID3v1 block.
    std::string listing;
    ASSERT_EQ(test::RunProgram({"id3v2", "-l", path.string()}, &listing), 0);
    EXPECT_NE(listing.find("Title  : T\xEDtulo"), std::string::npos) << listing;
    // Year and genre differ from the 2024 and Rock of the ID3v2 tag, so this line can only come
    // from the ID3v1 block.
    EXPECT_NE(listing.find("Year: 1990, Genre: Jazz (8)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Track: 7"), std::string::npos) << listing;

    EXPECT_EQ(Decode(name), before) << name << ": the audio after the tag must decode to the same samples";
  }
}

TEST_F(Id3Interop, EightBitWritingIsIso88591ForThePeers) {
  const auto path = Dir.File("base.mp3");
  const int fd = ::open(path.c_str(), O_RDWR);
  TId3v2Tags tags;
  tags.SetTitle(u"Caf\u00e9 \u4e16");   // the second word is outside ISO 8859-1
  ASSERT_TRUE(tags.WriteToFile(fd, false));
  ::close(fd);
  const TValues got = DumpWithMutagen(Dir, {"base.mp3"}).at("base.mp3");
  // The e-acute is stored as the one byte E9, and mutagen gives it back as C3 A9 in UTF-8. The
  // character that ISO 8859-1 lacks becomes a single question mark, and the text around it stays.
  EXPECT_EQ(got.at("title"), "Caf\xC3\xA9 ?");
}

}  // namespace
