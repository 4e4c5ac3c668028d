// The ID3 containers on files: the tags are built byte by byte here, so that every header
// flag, frame size form and text encoding is under the test's control.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "ground/EAuException.h"
#include "audio/tags/Id3v2Frames.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TId3v2Tag.h"
#include "audio/tags/TId3v2Tags.h"
#include "audio/tags/TagFileProcs.h"
#include "tests/support/TempDir.h"
#include "tests/tags/Id3Bytes.h"
#include "tests/support/WavBuilder.h"

using namespace marvok;
using marvok::test::Bytes;
using namespace marvok::test::id3;

namespace {

// An open descriptor on a file, closed at the end of the scope.
class TFile {
public:
  // A failed open leaves -1 in FFd; Fd() hands it on and the destructor then has nothing to close.
  TFile(const std::filesystem::path& path, int flags = O_RDWR) : FFd(::open(path.c_str(), flags)) {}
  ~TFile() {
    if (FFd >= 0) ::close(FFd);
  }
  int Fd() const { return FFd; }
  // Seeking by 0 from the current place reports the offset without moving it, so a test can check
  // where a read or probe left the descriptor.
  off_t Position() const { return ::lseek(FFd, 0, SEEK_CUR); }

private:
  int FFd;
};

// GoogleTest constructs a new fixture for each test, so files made in one test are not seen
// through Dir by another. Make and ReadV2 turn bytes into real files, because the tag classes work
// on descriptors.
class Id3Files : public ::testing::Test {
protected:
  // Calls with the default name share one path, so a loop writes its next case over the last one.
  // A second file within a test needs its own name.
  std::filesystem::path Make(const Bytes& bytes, const std::string& name = "f.mp3") {
    const auto path = Dir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // Reads the ID3v2 tag at the start of a file made of `bytes`.
  TId3v2Tags ReadV2(const Bytes& bytes, bool* found = nullptr) {
    // A newly opened descriptor stands at offset 0, and ReadFromFile looks for an ID3v2 tag at the
    // current position.
    TFile file(Make(bytes));
    TId3v2Tags tags;
    const bool ok = tags.ReadFromFile(file.Fd());
    if (found) *found = ok;
    return tags;
  }
  test::TempDir Dir;
  // Neighbouring bytes of the ramp differ by 7 modulo 256, so neither "ID3" nor "TAG" can turn up
  // in the sound by chance.
  const Bytes Audio = test::Pattern(3000);
};

// ---------------------------------------------------------------- ID3v1

Bytes V1Block(std::string_view title, std::uint8_t byte125, std::uint8_t byte126, std::uint8_t genre = 17,
              std::string_view year = "1999") {
  // Fields sit at fixed offsets: marker 0, title 3, year 93, comment 97, genre 127; what lies
  // between title and year stays zero. The copies are not bounded, so callers must keep the title
  // within 30 bytes and the year within 4.
  Bytes block(128, 0);
  std::copy_n("TAG", 3, block.begin());
  std::copy(title.begin(), title.end(), block.begin() + 3);
  std::copy(year.begin(), year.end(), block.begin() + 93);
  const std::string comment = "comment text that fills thirty";   // 30 bytes
  std::copy(comment.begin(), comment.end(), block.begin() + 97);
  block[125] = byte125;
  block[126] = byte126;
  block[127] = genre;
  return block;
}

// Byte 126 is a track number when byte 125 is 0 or a space and byte 126 itself is neither: (0, 7)
// gives 7 and (' ', 9) gives 9, but (' ', ' ') gives 0. With ('x', 'y') both bytes belong to the
// comment, which then has its full 30 characters.
TEST_F(Id3Files, Id3v1TrackRuleTrimmingYearAndGenre) {
  struct Case {
    std::uint8_t b125, b126;
    int track;
    std::string comment;
  };
  const std::string full = "comment text that fills thirty";
  for (const Case& c : {Case{0, 7, 7, full.substr(0, 28)}, Case{0, 0, 0, full.substr(0, 28)},
                        Case{' ', 9, 9, full.substr(0, 28)}, Case{' ', ' ', 0, full.substr(0, 28)},
                        Case{'x', 'y', 0, full.substr(0, 28) + "xy"}}) {
    // Byte 125 and 126 overwrite the comment's last two characters.
    TFile file(Make(Cat({Audio, V1Block("  Title \t", c.b125, c.b126)})));
    TId3v1Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(file.Fd()));
    EXPECT_EQ(tags.Track(), c.track) << int(c.b125) << " " << int(c.b126);
    std::string expected = c.comment;
    while (!expected.empty() && static_cast<unsigned char>(expected.back()) <= ' ') expected.pop_back();
    EXPECT_EQ(tags.Comment(), expected) << int(c.b125) << " " << int(c.b126);
    EXPECT_EQ(tags.Title(), "Title");
    EXPECT_EQ(tags.Year(), 1999);
    EXPECT_EQ(tags.Genre(), "Rock");
    EXPECT_EQ(file.Position(), off_t(Audio.size() + 128)) << "a read leaves the position at the end";
  }
  // A year with a character that is no digit, a blank year and an empty one all read as 0 and do
  // not make the read fail.
  for (std::string_view year : {"19x9", "    ", ""}) {
    TFile file(Make(V1Block("t", 0, 0, 200, year)));
    TId3v1Tags tags;
    ASSERT_TRUE(tags.ReadFromFile(file.Fd()));
    EXPECT_EQ(tags.Year(), 0) << year;
    EXPECT_EQ(tags.GetAsInteger("genre"), 200);   // stored as read
    // The raw genre byte stays available through GetAsInteger, while GenreId turns the unlisted
    // 200 into 12, the same number a block built without a genre gets.
    EXPECT_EQ(tags.GenreId(), 12);
  }
}

// The block is looked for in the last 128 bytes of the file, wherever the descriptor stands. Each
// case starts at offset 5, which a probe must restore and from which the read must still find the
// block.
TEST_F(Id3Files, Id3v1ProbeKeepsThePositionAndNeedsTheMarker) {
  struct Case {
    Bytes bytes;
    bool present;
  };
  // The block keeps its full length and differs from an accepted one only in its first byte, so
  // the refusal can come from nothing but the marker.
  Bytes noMarker = V1Block("t", 0, 0);
  noMarker[0] = 'X';
  // The last two cases are shorter than 128 bytes, one of them empty: they count as having no tag,
  // not as an error, even though one begins with "TAG".
  for (const Case& c : {Case{Cat({Audio, V1Block("t", 0, 0)}), true}, Case{V1Block("t", 0, 0), true},
                        Case{Cat({Audio, noMarker}), false}, Case{Text("TAG short"), false}, Case{{}, false}}) {
    TFile file(Make(c.bytes));
    ::lseek(file.Fd(), 5, SEEK_SET);
    TId3v1Tags tags;
    EXPECT_EQ(tags.ProbeFile(file.Fd()), c.present) << c.bytes.size();
    EXPECT_EQ(file.Position(), 5);
    EXPECT_EQ(tags.ReadFromFile(file.Fd()), c.present);
    if (!c.present) {
      EXPECT_TRUE(tags.GetValue("title").IsNull());
    }
  }
  // An invalid descriptor gives false from all three calls without an exception, unlike a valid
  // descriptor whose read fails.
  TId3v1Tags tags;
  EXPECT_FALSE(tags.ProbeFile(-1));
  EXPECT_FALSE(tags.ReadFromFile(-1));
  EXPECT_FALSE(tags.WriteToFile(-1, false));
}

TEST_F(Id3Files, Id3v1WriteUpdatesTheBlockAtTheEndOrAppendsOne) {
  const auto path = Make(Audio);
  TId3v1Tags tags;
  tags.SetTitle("A title longer than thirty characters");
  tags.SetArtist("Artist");
  tags.SetYear(2024);
  tags.SetTrack(5);
  tags.SetComment("A comment longer than twenty-eight");
  tags.SetGenre("Jazz");
  {
    // Both writes go through one descriptor. The first finds no block and appends 128 bytes; the
    // second must find that block from wherever the first left the position.
    TFile file(path);
    ASSERT_TRUE(tags.WriteToFile(file.Fd(), true));
    tags.SetArtist("Second artist");
    ASSERT_TRUE(tags.WriteToFile(file.Fd(), false));
  }
  const Bytes written = test::ReadFile(path);
  ASSERT_EQ(written.size(), Audio.size() + 128) << "the second write updates the block the first appended";
  EXPECT_TRUE(std::equal(Audio.begin(), Audio.end(), written.begin()));
  // Values longer than their field are cut: the title to 30 bytes, the comment to 28 because the
  // track takes bytes 125 and 126. The shorter artist is padded, so only its own 13 characters are
  // compared.
  const Bytes block(written.end() - 128, written.end());
  EXPECT_EQ(std::string(block.begin() + 3, block.begin() + 33), "A title longer than thirty cha");
  EXPECT_EQ(std::string(block.begin() + 33, block.begin() + 46), "Second artist");
  EXPECT_EQ(std::string(block.begin() + 93, block.begin() + 97), "2024");
  EXPECT_EQ(std::string(block.begin() + 97, block.begin() + 125), "A comment longer than twenty");
  EXPECT_EQ(block[125], 0);
  EXPECT_EQ(block[126], 5);
  EXPECT_EQ(block[127], 8);

  TFile file(path);
  TId3v1Tags back;
  ASSERT_TRUE(back.ReadFromFile(file.Fd()));
  EXPECT_EQ(back.Artist(), "Second artist");
  EXPECT_EQ(back.Track(), 5);
  EXPECT_EQ(back.Genre(), "Jazz");

  // Without a track the comment has all 30 bytes; without a year the field stays empty.
  TId3v1Tags plain;
  plain.SetComment("thirty characters of a comment");
  // BuildBlock gives the 128 bytes without a file. A genre that was never set is stored as 12, not
  // as 0, which would mean "Blues".
  const auto b = plain.BuildBlock();
  EXPECT_EQ(std::string(b.begin() + 97, b.begin() + 127), "thirty characters of a comment");
  EXPECT_EQ(b[93], 0);
  EXPECT_EQ(b[127], 12);
}

// PatchBlock edits a block in place. Each case compares all 128 bytes with the base plus the
// wanted bytes at `at`, so a stray change in any other field fails too.
TEST_F(Id3Files, Id3v1PatchChangesOneFieldAndLeavesTheOtherBytes) {
  using F = TId3v1Tags;
  struct Case {
    const char* what;
    F::TBlockField field;
    std::string value;
    std::size_t at, length;   // the bytes that may change
    Bytes want;
  };
  const Bytes base = V1Block("Old title", 0, 0, 17);   // ID3v1.0: a 30-byte comment
  // "12/20" stores only the 12 and clears byte 125, which marks the track form. "300" does not fit
  // in a byte, so the comment's 't' and 'y' survive. " jazz " is matched without regard to case or
  // outer blanks, and an unknown name gives 255, not the 12 of a new block.
  for (const Case& c : std::vector<Case>{
           {"title", F::bfTitle, "New", 3, 30, Cat({Text("New"), Bytes(27, 0)})},
           {"title cut to 30", F::bfTitle, std::string(40, 'x'), 3, 30, Bytes(30, 'x')},
           {"title cleared", F::bfTitle, "", 3, 30, Bytes(30, 0)},
           {"year", F::bfYear, "2001", 93, 4, Text("2001")},
           {"comment keeps 30 bytes without a track", F::bfComment, std::string(30, 'c'), 97, 30, Bytes(30, 'c')},
           {"track N/M takes the ID3v1.1 form", F::bfTrack, "12/20", 125, 2, {0, 12}},
           {"a track beyond a byte is left out", F::bfTrack, "300", 125, 2, {'t', 'y'}},
           {"genre by name", F::bfGenre, " jazz ", 127, 1, {8}},
           {"an unknown genre is none", F::bfGenre, "Synthwave", 127, 1, {255}},
       }) {
    Bytes block = base;
    block[125] = 't';   // the comment's last bytes, which only a track may take
    block[126] = 'y';
    F::PatchBlock(std::span<std::uint8_t, 128>(block.data(), 128), c.field, c.value);
    Bytes expected = base;
    expected[125] = 't';
    expected[126] = 'y';
    std::copy(c.want.begin(), c.want.end(), expected.begin() + std::ptrdiff_t(c.at));
    EXPECT_EQ(block, expected) << c.what;
  }
  // In the ID3v1.1 form the comment has 28 bytes and the track stays.
  Bytes v11 = V1Block("t", 0, 7);
  // Thirty characters are offered, but bytes 125 and 126 hold 0 and 7, so the comment must stop
  // after 28 and not overwrite the track.
  F::PatchBlock(std::span<std::uint8_t, 128>(v11.data(), 128), F::bfComment, std::string(30, 'c'));
  EXPECT_EQ(Bytes(v11.begin() + 97, v11.begin() + 127), Cat({Bytes(28, 'c'), {0, 7}}));
}

// ---------------------------------------------------------------- ID3v2 header

TEST_F(Id3Files, Id3v2HeaderTestsAndTagLength) {
  // The frame has the 2.4 form under every version; that does no harm, because the cases check
  // only whether the header is accepted and where the position ends.
  const Bytes body = Frame24("TIT2", Latin1Text("x"));
  struct Case {
    std::uint8_t major, revision, flags;
    bool valid;
    std::int64_t length;   // where the read leaves the position
  };
  // The body has 12 bytes (ten of frame header, two of data), so n is 22; a footer moves the end
  // to 32.
  const auto n = std::int64_t(body.size()) + 10;
  // Which flag bits are allowed depends on the version: 0x10, the footer, is valid in 2.4 but not
  // in 2.3, and 0x20 in 2.3 but not in 2.2. Revision 1 is accepted, while revision 0xFF and major
  // version 5 are refused.
  for (const Case& c : {Case{3, 0, 0x10, false, 0}, Case{4, 0, 0x10, true, n + 10}, Case{4, 0, 0x08, false, 0},
                        Case{3, 0, 0xE0, true, n}, Case{2, 0, 0x40, true, n}, Case{2, 0, 0x20, false, 0},
                        Case{3, 0xFF, 0, false, 0}, Case{5, 0, 0, false, 0}, Case{4, 1, 0, true, n}}) {
    Bytes tag = Tag(c.major, c.flags, body);
    // Tag writes revision 0, so the case's own revision is put in afterwards, at byte 4.
    tag[4] = c.revision;
    // The footer repeats the header with the identifier reversed and the same four size bytes. Its
    // ten bytes are not part of that size, so the reader has to add them when it steps over the
    // tag.
    if (c.flags & 0x10) tag.insert(tag.end(), {'3', 'D', 'I', 4, 0, 0x10, tag[6], tag[7], tag[8], tag[9]});
    TFile file(Make(Cat({Audio, tag, Audio})));
    ::lseek(file.Fd(), off_t(Audio.size()), SEEK_SET);   // a tag where the position is
    TId3v2Tags tags;
    const std::string what = "v2." + std::to_string(c.major) + " flags " + std::to_string(c.flags);
    EXPECT_EQ(tags.ProbeFile(file.Fd()), c.valid) << what;
    EXPECT_EQ(file.Position(), off_t(Audio.size())) << what;
    EXPECT_EQ(tags.ReadFromFile(file.Fd()), c.valid) << what;
    // For a refused header only the return value is checked; where the failed read leaves the
    // position is not fixed by this test.
    if (c.valid) {
      EXPECT_EQ(file.Position(), off_t(Audio.size()) + c.length) << what;
    }
  }
  Bytes badSize = Tag(3, 0, body);
  // Size bytes carry seven bits each, so a set top bit in any of them makes the header invalid.
  badSize[8] |= 0x80;
  // Starts as true, so that the false checked below must have come from the read.
  bool found = true;
  ReadV2(badSize, &found);
  EXPECT_FALSE(found);
}

// ---------------------------------------------------------------- ID3v2 frames

TEST_F(Id3Files, Id3v24FrameSizesAreSynchsafeWithThePlainFallback) {
  const std::string title(201, 't');   // 202 bytes of data: 0x00 00 01 4A synchsafe
  // Taken as a plain number, 00 00 01 4A would be 330 instead of 202, and the reader would step
  // past the artist frame.
  const Bytes synchsafe = Tag(4, 0, Cat({Frame24("TIT2", Latin1Text(title)), Frame24("TPE1", Latin1Text("artist"))}), 20);
  TId3v2Tags a = ReadV2(Cat({synchsafe, Audio}));
  EXPECT_EQ(a.Title(), std::u16string(title.begin(), title.end()));
  EXPECT_EQ(a.Artist(), u"artist") << "the frame after a long one must be read";

  // An old writer's plain sizes in a version 2.4 tag.
  for (std::size_t padding : {0, 30}) {
    // The title's plain size 202 (0xCA) has its top bit set and so cannot be synchsafe. The
    // album's 301 is 00 00 01 2D, which also passes as synchsafe and would then mean 173, so a
    // test of the top bits alone is not enough there. Without padding the last frame ends exactly
    // at the tag's end; with 30 bytes zeros follow it.
    const Bytes plain = Tag(4, 0, Cat({Frame24Plain("TIT2", Latin1Text(title)), Frame24Plain("TPE1", Latin1Text("artist")),
                                       Frame24Plain("TALB", Latin1Text(std::string(300, 'a')))}), padding);
    TId3v2Tags b = ReadV2(Cat({plain, Audio}));
    EXPECT_EQ(b.Title().size(), 201u) << padding;
    EXPECT_EQ(b.Artist(), u"artist") << padding;
    EXPECT_EQ(b.Album().size(), 300u) << padding;
  }
}

TEST_F(Id3Files, Id3v2UnsynchronisationAndExtendedHeaders) {
  // "\xFF\xFF" in ISO 8859-1 and U+00FF in UTF-16LE both hold 0xFF followed by a byte that
  // unsynchronisation must protect.
  const Bytes title = Latin1Text("a\xFF\xFF" "b");
  // Holds both patterns at once: the byte order mark FF FE, and U+00FF stored as FF 00, whose own
  // zero must survive when inserted ones are removed.
  const Bytes artist = Cat({{1, 0xFF, 0xFE}, Utf16(u"\u00FF\u00E9", false)});
  const std::u16string wantTitle = u"a\u00FF\u00FF" u"b";
  struct Case {
    const char* what;
    Bytes tag;
  };
  const Bytes frames23 = Cat({Frame23("TIT2", title), Frame23("TPE1", artist)});
  // In 2.4 each frame is treated on its own, and its size counts the bytes as stored. The title's
  // five bytes grow to seven, and four bytes of data length come first, so the frame size is 11
  // while the data length says 5.
  auto frame24u = [](std::string_view id, const Bytes& data) {
    Bytes u;   // unsynchronised by hand: a 0x00 after every 0xFF
    for (std::uint8_t b : data) {
      u.push_back(b);
      if (b == 0xFF) u.push_back(0);
    }
    return Frame24(id, Cat({Synchsafe(std::uint32_t(data.size())), u}), 0x03);   // with data length
  };
  // In 2.3 the zeros go in over the finished frames, headers included. Frame sizes therefore count
  // the bytes before insertion, and the reader must remove the zeros from the whole tag before it
  // walks the frames.
  Bytes unsync23;
  for (std::uint8_t b : frames23) {
    unsync23.push_back(b);
    if (b == 0xFF) unsync23.push_back(0);
  }
  const Bytes ext23 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};          // size 6 (after the field), no CRC
  const Bytes ext24 = Cat({Synchsafe(6), {1, 0}});            // size 6 (counting itself)
  // Twelve is the size field (4), the flag count and flags (2), and the length byte with five CRC
  // bytes (6). The CRC is not computed from the frames, so the reader has to step over it without
  // checking it.
  const Bytes ext24Crc = Cat({Synchsafe(12), {1, 0x20}, {5, 1, 2, 3, 4, 5}});
  // The last case sets the extended header flag but starts at once with a frame. Read as a size,
  // "TIT2" would be far larger than the tag, and the reader must then fall back to reading frames
  // from the start.
  for (const Case& c : {Case{"2.3 whole tag", Tag(3, 0x80, unsync23, 8)},
                        Case{"2.4 per frame", Tag(4, 0, Cat({frame24u("TIT2", title), frame24u("TPE1", artist)}))},
                        Case{"2.3 extended", Tag(3, 0x40, Cat({ext23, frames23}), 8)},
                        Case{"2.4 extended", Tag(4, 0x40, Cat({ext24, Frame24("TIT2", title), Frame24("TPE1", artist)}))},
                        Case{"2.4 extended, CRC", Tag(4, 0x40, Cat({ext24Crc, Frame24("TIT2", title), Frame24("TPE1", artist)}))},
                        Case{"2.3 flag without header", Tag(3, 0x40, frames23)}}) {
    TId3v2Tags tags = ReadV2(Cat({c.tag, Audio}));
    EXPECT_EQ(tags.Title(), wantTitle) << c.what;
    EXPECT_EQ(tags.Artist(), u"\u00FF\u00E9") << c.what;
  }
}

TEST_F(Id3Files, Id3v2TextEncodings) {
  struct Case {
    const char* what;
    Bytes data;
    TTagValueInfo value;
  };
  const std::u16string text = u"Ol\u00E1 \u4E16\u754C";
  // Text ends at its first terminator, one zero byte or a 16-bit zero, so "rest" and "second" are
  // dropped. The explicit length 9 keeps the embedded zero in the literal. UTF-16 without a mark
  // is read as little-endian, and an unknown encoding byte gives a null value instead of a guess.
  for (const Case& c : {
           Case{"ISO 8859-1", Latin1Text(std::string_view("Caf\xE9\0rest", 9)), TTagValueInfo::Text("Caf\xE9")},
           Case{"UTF-16 FF FE", Cat({{1, 0xFF, 0xFE}, Utf16(text, false), {0, 0}, Utf16(u"second", false)}), TTagValueInfo::WideText(text)},
           Case{"UTF-16 FE FF", Cat({{1, 0xFE, 0xFF}, Utf16(text, true)}), TTagValueInfo::WideText(text)},
           Case{"UTF-16 without mark", Cat({{1}, Utf16(text, false)}), TTagValueInfo::WideText(text)},
           Case{"UTF-16BE", Cat({{2}, Utf16(text, true)}), TTagValueInfo::WideText(text)},
           Case{"UTF-8", Utf8Text("Ol\xC3\xA1 \xE4\xB8\x96\xE7\x95\x8C"), TTagValueInfo::WideText(text)},
           Case{"unknown encoding", Cat({{4}, Text("x")}), TTagValueInfo()},
       }) {
    TId3v2Tags tags = ReadV2(Cat({Tag(4, 0, Frame24("TIT2", c.data), 10), Audio}));
    EXPECT_EQ(tags.GetValue("TIT2"), c.value) << c.what;
  }
}

// Content types that refer to an ID3v1 genre read as the genre's name, as mutagen and
// ffprobe show them; other texts stay as they are.
TEST_F(Id3Files, Id3v2GenreReferencesReadAsTheirNames) {
  struct Case {
    std::uint8_t major;
    const char* text;
    const char* genre;
  };
  // A reference wins over the text behind it, so "(8)Smooth" reads as "Jazz". A number without a
  // name, an unclosed bracket, and digits followed by other text are no references and come back
  // unchanged.
  for (const Case& c : {
           Case{3, "(17)", "Rock"},
           Case{3, "(17)Rock", "Rock"},
           Case{3, "(8)Smooth", "Jazz"},
           Case{4, "17", "Rock"},
           Case{4, "0", "Blues"},
           Case{3, "(RX)", "Remix"},
           Case{3, "(CR)", "Cover"},
           Case{4, "Jazz", "Jazz"},
           Case{3, "(200)", "(200)"},
           Case{3, "(17", "(17"},
           Case{4, "1999 hits", "1999 hits"},
       }) {
    // With data this short both builders give the same bytes; it is the version in the tag header
    // that differs between the cases.
    const Bytes frame = c.major == 4 ? Frame24("TCON", Latin1Text(c.text)) : Frame23("TCON", Latin1Text(c.text));
    TId3v2Tags tags = ReadV2(Cat({Tag(c.major, 0, frame, 10), Audio}));
    EXPECT_EQ(tags.GetValue("TCON"), TTagValueInfo::Text(c.genre)) << c.text;
  }
  // UTF-8 text is held as wide text, so the lookup has to work on that form too and return the
  // name in it.
  TId3v2Tags wide = ReadV2(Cat({Tag(4, 0, Frame24("TCON", Utf8Text("(13)")), 10), Audio}));
  EXPECT_EQ(wide.GetValue("TCON"), TTagValueInfo::WideText(u"Pop"));
}

TEST_F(Id3Files, Id3v2FrameReadingLimitsAndRows) {
  // A frame that claims more than the tag holds ends the reading; what came before stays.
  const Bytes liar = Cat({Text("TPE1"), Synchsafe(0x0FFFFFFF), {0, 0}, Latin1Text("x")});
  // The false size is 0x0FFFFFFF, the largest a synchsafe field can hold.
  TId3v2Tags a = ReadV2(Cat({Tag(4, 0, Cat({Frame24("TIT2", Latin1Text("kept")), liar})), Audio}));
  EXPECT_EQ(a.Title(), u"kept");
  EXPECT_TRUE(a.GetValue("TPE1").IsNull());

  // A tag longer than the file: nothing read, still a tag.
  Bytes cut = Tag(3, 0, Frame23("TIT2", Latin1Text("lost")), 100);
  // The whole tag would have 125 bytes. The frame ends at byte 25 and so is complete in the 40
  // that remain, yet it must not be read, because the tag as a whole is cut.
  cut.resize(40);
  bool found = false;
  TId3v2Tags b = ReadV2(cut, &found);
  EXPECT_TRUE(found);
  EXPECT_TRUE(b.GetValue("TIT2").IsNull());

  // The comment is recognised and not kept; unknown frames, compressed and encrypted ones
  // are passed over; the link frame gives its address.
  const Bytes comm = Cat({{0}, Text("eng"), {0}, Text("a comment")});
  // The description and its terminator come before the address, so the reader must skip them to
  // return the link alone.
  const Bytes link = Cat({{3}, Text("desc"), {0}, Text("https://example.org/x")});
  TId3v2Tags c = ReadV2(Cat({Tag(3, 0, Cat({Frame23("COMM", comm), Frame23("TXXX", Latin1Text("x")),
                                             Frame23("TALB", Cat({{0, 0, 0, 9}, Latin1Text("zipped")}), 0x80),
                                             Frame23("TCOM", Cat({{7}, Latin1Text("composer")}), 0x20 /* group byte */),
                                             Frame23("WXXX", link), Frame23("TRCK", Latin1Text("3/9"))})), Audio}));
  EXPECT_EQ(c.Comment(), u"");
  EXPECT_TRUE(c.GetValue("COMM").IsNull());
  EXPECT_TRUE(c.GetValue("TALB").IsNull());
  EXPECT_EQ(c.Composer(), u"composer") << "the group byte is taken off";
  EXPECT_EQ(c.Link(), u"https://example.org/x");
  EXPECT_EQ(c.Track(), "3/9");

  // Version 2.2 uses the three-character row.
  TId3v2Tags d = ReadV2(Cat({Tag(2, 0, Cat({Frame22("TT2", Latin1Text("old")), Frame22("TP1", Latin1Text("who"))})), Audio}));
  // Reading a 2.2 tag switches the object to three-character identifiers; GetValue then answers to
  // "TT2" and no longer to "TIT2".
  EXPECT_FALSE(d.FourCharIds);
  EXPECT_EQ(d.Title(), u"old");
  EXPECT_EQ(d.GetValue("TT2"), TTagValueInfo::Text("old"));
  EXPECT_TRUE(d.GetValue("TIT2").IsNull());

  // Version 2.4's recording time gives the year when there is no year frame.
  TId3v2Tags e = ReadV2(Cat({Tag(4, 0, Frame24("TDRC", Utf8Text("2019-04-01"))), Audio}));
  EXPECT_EQ(e.Year(), "2019");
}

// ---------------------------------------------------------------- ID3v2 writing

TEST_F(Id3Files, Id3v2WriteUpdatesTheFirstTagInItsVersionKeepingEveryOtherFrame) {
  // At 3018 bytes the picture is beyond 127, so its size is written differently in 2.3 and 2.4,
  // and a mix-up of the two would damage this frame.
  const Bytes apic = Cat({{0}, Text("image/png"), {0, 3}, Text("cover"), {0}, test::Pattern(3000, 5)});
  const Bytes comm = Cat({{0}, Text("eng"), {0}, Text("a comment")});
  // Ends in FF 00, which would lose its zero if the rewrite wrongly undid unsynchronisation on a
  // frame that has none.
  const Bytes priv = Cat({Text("owner"), {0, 1, 2, 0xFF, 0}});
  const Bytes stacked = Tag(3, 0, Frame23("TIT2", Latin1Text("stacked")), 20);
  for (std::uint8_t major : {3, 4}) {
    const auto frame = [major](std::string_view id, const Bytes& data, std::uint8_t format = 0) {
      return major == 4 ? Frame24(id, data, format) : Frame23(id, data, format);
    };
    const Bytes first = Tag(major, 0, Cat({frame("TIT2", Latin1Text("old title")), frame("APIC", apic),
                                           frame("COMM", comm), frame("PRIV", priv, 0x20 /* grouped */),
                                           frame("TPE1", Latin1Text("old artist"))}), 100);
    const auto path = Make(Cat({first, stacked, Audio}));
    // The object has not read the file first, so the frames expected to survive can only come from
    // the tag on disk, merged with the values set here.
    TId3v2Tags tags;
    tags.SetTitle(u"new title, longer than the old one");
    tags.SetArtist(u"");   // an empty value removes the frame
    tags.SetComposer(u"Compositor \u4E16");
    // The file's own COMM frame is expected back byte for byte below, so this value must neither
    // replace it nor add a second one.
    tags.SetComment(u"never written");
    {
      TFile file(path);
      ASSERT_TRUE(tags.WriteToFile(file.Fd(), true));
    }
    const Bytes written = test::ReadFile(path);
    // In 2.4 the title grows by 25 bytes, the dropped artist frame frees 21 and the new composer
    // frame takes 25. The net 29 fits in the 100 bytes of padding, so nothing behind the tag has
    // to move.
    ASSERT_EQ(written.size(), first.size() + stacked.size() + Audio.size()) << "the room of the tag is kept";
    EXPECT_TRUE(std::equal(stacked.begin(), stacked.end(), written.begin() + std::ptrdiff_t(first.size())))
        << "a tag behind the first stays as it is";
    const Bytes tag(written.begin(), written.begin() + std::ptrdiff_t(first.size()));
    EXPECT_EQ(tag[3], major);
    const std::vector<id3v2::TStoredFrame> frames = TId3v2Tag(tag).Frames();
    // Five again: the artist is gone and the composer is added, behind the frames that were
    // already there.
    ASSERT_EQ(frames.size(), 5u) << int(major);
    EXPECT_EQ(frames[0].Id, "TIT2") << "the title keeps its place";
    EXPECT_EQ(frames[0].Data, Latin1Text("new title, longer than the old one"));
    EXPECT_EQ(frames[1], (id3v2::TStoredFrame{"APIC", 0, apic}));
    EXPECT_EQ(frames[2], (id3v2::TStoredFrame{"COMM", 0, comm}));
    EXPECT_EQ(frames[3], (id3v2::TStoredFrame{"PRIV", 0x20, priv}));
    EXPECT_EQ(frames[4].Id, "TCOM");
    // The composer has a character outside ISO 8859-1, which forces a Unicode encoding, and UTF-8
    // is not defined for frames before 2.4.
    EXPECT_EQ(frames[4].Data[0], major == 4 ? 3 : 1) << "UTF-8 in version 2.4, UTF-16 in 2.3";
  }
}

TEST_F(Id3Files, Id3v2WriteInFrontOfAFileWithoutATag) {
  const auto path = Make(Audio);
  TId3v2Tags tags;
  tags.SetArtist(u"Artist \u4E16");
  tags.SetTitle(u"T\u00EDtulo");
  tags.SetYear("2024");
  {
    TFile file(path);
    ASSERT_TRUE(tags.WriteToFile(file.Fd(), true));
  }
  const Bytes written = test::ReadFile(path);
  // The tag is built a second time from the same object, so the comparison also relies on BuildTag
  // giving the same bytes each time.
  const Bytes tag = tags.BuildTag(true);
  ASSERT_EQ(written.size(), tag.size() + Audio.size());
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), written.begin()));
  EXPECT_TRUE(std::equal(Audio.begin(), Audio.end(), written.begin() + std::ptrdiff_t(tag.size())));
  EXPECT_EQ(Bytes(tag.begin(), tag.begin() + 6), (Bytes{'I', 'D', '3', 4, 0, 0}));
  EXPECT_GE(tag.size(), 10 + 46 + TId3v2Tag::Padding) << "room for the next edits";

  TFile file(path);
  TId3v2Tags back;
  ASSERT_TRUE(back.ReadFromFile(file.Fd()));
  EXPECT_EQ(back.Title(), u"T\u00EDtulo");
  EXPECT_EQ(back.Artist(), u"Artist \u4E16");
  EXPECT_EQ(back.Year(), "2024");
  // The read steps over the padding as well, so the descriptor stands on the first byte of sound.
  EXPECT_EQ(file.Position(), off_t(tag.size()));
}

TEST_F(Id3Files, Id3v2WriteEncodingsAndEitherRow) {
  struct Case {
    const char* what;
    std::function<void(TId3v2Tags&)> set;
    bool unicode;
    std::vector<std::string> frames;   // identifier and data, in order
  };
  // Parses the built tag back into "ID=data" strings. The data still begins with its encoding
  // byte, so the choice of encoding is compared along with the text.
  const auto frameList = [](const Bytes& tag) {
    std::vector<std::string> out;
    const TId3v2Tag parsed(tag);
    for (const id3v2::TStoredFrame& f : parsed.Frames()) out.push_back(f.Id + "=" + std::string(f.Data.begin(), f.Data.end()));
    return out;
  };
  // Made by count, because a string built from the literal "\0" would be empty.
  const std::string latin1(1, '\0');
  // The encoding is chosen for each frame: "é" fits ISO 8859-1, while U+4E16 takes UTF-8 (3).
  // Without Unicode that character becomes '?'. The link's two zeros are the encoding and an empty
  // description. Values set under three-character identifiers are still written under the 2.4
  // ones.
  for (const Case& c : std::vector<Case>{
           {"ISO 8859-1 where it fits", [](TId3v2Tags& t) { t.SetArtist(u"Caf\u00E9"); t.SetTitle(u"\u4E16"); t.SetTrack("1"); }, true,
            {"TPE1=" + latin1 + "Caf\xE9", "TIT2=\x03\xE4\xB8\x96", "TRCK=" + latin1 + "1"}},
           {"wide text as 8-bit", [](TId3v2Tags& t) { t.SetTitle(u"Caf\u00E9 \u4E16"); }, false,
            {"TIT2=" + latin1 + "Caf\xE9 ?"}},
           {"link", [](TId3v2Tags& t) { t.SetLink(u"http://x.org"); }, true,
            {"WXXX=" + std::string(2, '\0') + "http://x.org"}},
           {"three-character row", [](TId3v2Tags& t) { t.FourCharIds = false; t.SetTitle(u"old"); t.SetYear("1990"); }, true,
            {"TIT2=" + latin1 + "old", "TDRC=" + latin1 + "1990"}},
       }) {
    TId3v2Tags tags;
    c.set(tags);
    EXPECT_EQ(frameList(tags.BuildTag(c.unicode)), c.frames) << c.what;
  }

  // A version 2.2 tag read and written again keeps its values, as version 2.4.
  const auto path = Make(Cat({Tag(2, 0, Cat({Frame22("TT2", Latin1Text("old")), Frame22("TAL", Latin1Text("album"))})), Audio}));
  TFile file(path);
  TId3v2Tags tags;
  ASSERT_TRUE(tags.ReadFromFile(file.Fd()));
  // The position still stands behind the tag just read, and the write must replace the tag at the
  // front all the same. Reading starts at the current position, which is why the descriptor goes
  // back to 0 afterwards.
  ASSERT_TRUE(tags.WriteToFile(file.Fd(), true));
  ::lseek(file.Fd(), 0, SEEK_SET);
  TId3v2Tags back;
  ASSERT_TRUE(back.ReadFromFile(file.Fd()));
  EXPECT_TRUE(back.FourCharIds);
  EXPECT_EQ(back.LastVersion, 4);
  EXPECT_EQ(back.Title(), u"old");
  EXPECT_EQ(back.Album(), u"album");
}

// A failed read is an error, never a missing tag: taken for one, a rewrite would lose the values.
TEST_F(Id3Files, AReadErrorRaisesInsteadOfReadingAsNoTag) {
  TFile folder(Dir.Path(), O_RDONLY | O_DIRECTORY);   // read() fails there with EISDIR
  TId3v2Tags v2;
  TId3v1Tags v1;
  EXPECT_THROW(v2.ReadFromFile(folder.Fd()), EAuException);
  EXPECT_THROW(v2.ProbeFile(folder.Fd()), EAuException);
  EXPECT_THROW(v1.ReadFromFile(folder.Fd()), EAuException);
  // Writing reports the same failure as false instead of letting the exception out.
  EXPECT_FALSE(v2.WriteToFile(folder.Fd(), true));
}

// ---------------------------------------------------------------- failures change nothing

// A stream in memory whose writes fail from the `failAt`-th call on, half done.
class TFailingStream : public TStream {
public:
  // `failAt` counts from 1, so 1 makes the very first write fail.
  TFailingStream(Bytes content, int failAt) : FData(std::move(content)), FFailAt(failAt) {}
  // Gives what is left when less than `count` remains, and 0 at or beyond the end.
  std::int64_t Read(void* buffer, std::int64_t count) override {
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(FData.size()) - FPos));
    std::copy_n(FData.begin() + FPos, n, static_cast<std::uint8_t*>(buffer));
    FPos += n;
    return n;
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // The counter goes up on every call, even during recovery, so Writes() of an undisturbed run
    // is the number of places where a failure can be tried.
    const bool fail = ++FWrites >= FFailAt && !FRecovering;
    // Half the bytes are stored before the exception, so the caller has damaged content to repair,
    // not merely a write that never happened.
    const std::int64_t n = fail ? count / 2 : count;
    if (std::int64_t(FData.size()) < FPos + n) FData.resize(std::size_t(FPos + n));
    std::copy_n(static_cast<const std::uint8_t*>(buffer), n, FData.begin() + FPos);
    FPos += n;
    if (fail) {
      FRecovering = true;   // the failure is passing: what follows works
      throw EAuException("No space left on device");
    }
    return n;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPos = origin == TSeekOrigin::soBeginning ? offset : origin == TSeekOrigin::soCurrent ? FPos + offset
                                                                                          : std::int64_t(FData.size()) + offset;
    return FPos;
  }
  std::int64_t Size() override { return std::int64_t(FData.size()); }
  void SetSize(std::int64_t size) override { FData.resize(std::size_t(size)); }
  const Bytes& Data() const { return FData; }
  int Writes() const { return FWrites; }

private:
  Bytes FData;
  std::int64_t FPos = 0;
  int FFailAt;
  int FWrites = 0;
  bool FRecovering = false;
};

TEST(TagFileProcs, AFailureAtAnyWriteLeavesTheContentAsItWas) {
  // Over 1 MiB, so that the move takes more than one chunk; with and without a tag to replace.
  const Bytes sound = test::Pattern((1 << 20) + 12345);
  const Bytes tag = Cat({Text("ID3"), test::Pattern(500, 9)});
  // The new tag has 503 bytes and the old ones 0, 203 and 500, so the sound moves back by 503, 300
  // or only 3 bytes.
  for (const Bytes& old : {Bytes{}, Cat({Text("ID3"), test::Pattern(200, 4)}), Cat({Text("ID3"), test::Pattern(497, 4)})}) {
    const Bytes content = Cat({old, sound});
    // The limit is far beyond the writes of one run, so this stream does not fail. It proves the
    // normal result and supplies the number of writes for the loop below.
    TFailingStream reference(content, 1 << 30);
    ASSERT_TRUE(ReplaceFront(reference, old, tag));
    ASSERT_EQ(reference.Data(), Cat({tag, sound}));
    for (int failAt = 1; failAt <= reference.Writes(); ++failAt) {
      // A stream fails only once, so each position needs a new one with the original content.
      TFailingStream stream(content, failAt);
      EXPECT_FALSE(ReplaceFront(stream, old, tag)) << failAt;
      EXPECT_TRUE(stream.Data() == content) << "write " << failAt << " of " << reference.Writes() << ", old tag " << old.size();
    }
  }
  // The first write fails half done, so the bytes already added behind the sound must be cut off
  // again.
  TFailingStream append(sound, 1);
  EXPECT_FALSE(AppendTag(append, tag));
  EXPECT_TRUE(append.Data() == sound);
}

TEST_F(Id3Files, AFileBeyond32BitSizesIsRefusedUnchanged) {
  const auto path = Make(Audio);
  // Only 8 bytes are left below the limit, fewer than a tag header's ten, so no tag can fit.
  std::filesystem::resize_file(path, MaxTaggedFileSize - 8);   // sparse
  TFile file(path);
  TId3v2Tags tags;
  tags.SetTitle(u"x");
  EXPECT_FALSE(tags.WriteToFile(file.Fd(), true));
  EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t(MaxTaggedFileSize - 8));
  const Bytes head = [&] {
    Bytes b(Audio.size());
    // pread takes its own offset and leaves the descriptor's position alone. Only the first 3000
    // bytes are compared, since reading the whole sparse file would take a buffer of its full
    // size.
    EXPECT_EQ(::pread(file.Fd(), b.data(), b.size(), 0), ssize_t(b.size()));
    return b;
  }();
  EXPECT_EQ(head, Audio);
}

TEST_F(Id3Files, AHandleThatAppendsIsRefusedUnchanged) {
  const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("before"))), Audio});
  const auto path = Make(original);
  // With O_APPEND the system puts each write at the end of the file whatever the position, so a
  // tag meant for the front would land behind the sound.
  TFile file(path, O_RDWR | O_APPEND);
  TId3v2Tags tags;
  tags.SetTitle(u"after");
  EXPECT_FALSE(tags.WriteToFile(file.Fd(), true));
  EXPECT_TRUE(test::ReadFile(path) == original);
}

// The file size limit of a child process stands for a full disk: the growth fails.
TEST_F(Id3Files, AFailedGrowthLeavesTheFileByteIdentical) {
  // The tag has no padding, so the longer title cannot fit without growing the file.
  const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("before"))), Audio});
  for (bool v2 : {true, false}) {
    const auto path = Make(original, v2 ? "v2.mp3" : "v1.mp3");
    // The size limit applies to a whole process, so it is set in a child and the test program
    // keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // By default this signal ends the process; when it is ignored, a write beyond the limit
      // fails with an error that the code can handle.
      std::signal(SIGXFSZ, SIG_IGN);
      // Five bytes of growth are allowed, less than either case needs: the new title is 27 bytes
      // longer than the old one, and an ID3v1 block takes 128.
      const rlimit limit{rlim_t(original.size() + 5), rlim_t(original.size() + 5)};
      setrlimit(RLIMIT_FSIZE, &limit);
      const int fd = ::open(path.c_str(), O_RDWR);
      bool written = true;
      if (v2) {
        TId3v2Tags tags;
        tags.SetTitle(u"after, longer than the tag's room");
        written = tags.WriteToFile(fd, true);
      } else {
        TId3v1Tags tags;
        tags.SetTitle("after");
        written = tags.WriteToFile(fd, true);
      }
      // _exit skips destructors and exit handlers, so the child neither removes the directory the
      // parent still uses nor reports test results. Code 0 means that the file opened and the
      // write returned false.
      _exit(fd >= 0 && !written ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << (v2 ? "ID3v2" : "ID3v1") << ": the write must report its failure";
    EXPECT_TRUE(test::ReadFile(path) == original) << (v2 ? "ID3v2" : "ID3v1");
  }
}

}  // namespace
