// A tag update on its own (the frames carried over) and on a file (where it is written, and how).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/tags/TId3v2Tag.h"
#include "audio/tags/TTaggedFile.h"
#include "audio/tags/TaggedContent.h"
#include "ground/EAuException.h"
#include "tests/support/TempDir.h"
#include "tests/tags/Id3Bytes.h"
#include "tests/tags/MpegFrames.h"

using namespace marvok;
using namespace marvok::test::id3;
using marvok::test::Bytes;
using id3v2::TStoredFrame;

namespace {

// Tags and MPEG sound are put together from bytes in code and run through TId3v2Tag,
// ForeignContentKind and TTaggedFile. The tests of one tag parse it, edit it, build it and parse
// the result again, then compare ids, flags and data; Ids gives the ids in stored order for that.
// A table then pairs starts of files with the words that refuse them, where an empty text means
// accepted. The file tests write song.mp3 to a temporary folder, edit it through TTaggedFile and
// call Save, then compare bytes, mode and inode.
std::vector<std::string> Ids(const TId3v2Tag& tag) {
  std::vector<std::string> ids;
  for (const TStoredFrame& f : tag.Frames()) ids.push_back(f.Id);
  return ids;
}

// ---------------------------------------------------------------- the frames of one tag

TEST(TId3v2Tag, ASetKeepsEveryOtherFrameAsStoredAndTheRoom) {
  // Encoding 0, the MIME type with its closing zero, picture type 3 (front cover) and an empty
  // description come before the picture data.
  const Bytes apic = Cat({{0}, Text("image/jpeg"), {0, 3, 0}, test::Pattern(5000, 1)});
  // Encoding 1 is UTF-16, where the empty description and the text each have a byte order mark of
  // their own.
  const Bytes uslt = Cat({{1}, Text("eng"), {0xFF, 0xFE, 0, 0}, {0xFF, 0xFE}, Utf16(u"letra", false)});
  const Bytes txxx = Cat({{0}, Text("REPLAYGAIN_TRACK_GAIN"), {0}, Text("-6.50 dB")});
  // A compressed frame begins with four bytes for the size of its unpacked data, here 40. It has
  // to come through as stored, without being unpacked.
  const Bytes zipped = Cat({{0, 0, 0, 40}, test::Pattern(20, 2)});
  struct Case {
    std::uint8_t major;
    std::uint8_t compressedFlag;   // the frame format flag of a compressed frame
  };
  // In version 2.3 the flag 0x80 means compressed. In 2.4 that is 0x08, and it goes with 0x01 for
  // the length in front of the data, hence 0x09.
  for (const Case& c : {Case{3, 0x80}, Case{4, 0x09}}) {
    const auto frame = [&c](std::string_view id, const Bytes& data, std::uint8_t format = 0) {
      return c.major == 4 ? Frame24(id, data, format) : Frame23(id, data, format);
    };
    // The id XUNK belongs to no known kind, and its flag 0x40 means encrypted in 2.3 and grouped
    // in 2.4; neither may keep the frame from being carried over. The 512 bytes at the end are the
    // room that the edits use up.
    const Bytes old = Tag(c.major, 0, Cat({frame("TPE1", Latin1Text("artist")), frame("TIT2", Latin1Text("old")),
                                           frame("APIC", apic), frame("USLT", uslt), frame("TXXX", txxx),
                                           frame("XUNK", test::Pattern(33, 7), 0x40), frame("TALB", zipped, c.compressedFlag)}),
                          512);
    TId3v2Tag tag(old);
    // A copy from before the edits, to compare with what comes back from the built bytes.
    const std::vector<TStoredFrame> before = tag.Frames();
    tag.SetText("TIT2", u"A new and much longer title");
    tag.SetText("TPE2", u"Album artist");
    // The title grows by 24 characters and the new TPE2 frame takes about 23 bytes with its
    // header, far less than the 512 of padding, so the length need not change.
    const Bytes built = tag.Build(old.size());
    ASSERT_EQ(built.size(), old.size()) << "what fits in the old room keeps it";
    const TId3v2Tag back(built);
    EXPECT_EQ(back.Major(), c.major);
    // A changed frame keeps its place and a new one goes to the end.
    EXPECT_EQ(Ids(back), (std::vector<std::string>{"TPE1", "TIT2", "APIC", "USLT", "TXXX", "XUNK", "TALB", "TPE2"}));
    // Index 1 is the changed title and 7 the new frame; the others must be equal in id, flags and
    // data.
    for (std::size_t i : {0, 2, 3, 4, 5, 6}) EXPECT_EQ(back.Frames()[i], before[i]) << before[i].Id << " v2." << int(c.major);
    EXPECT_EQ(back.Text("TIT2"), u"A new and much longer title");
    EXPECT_EQ(back.Text("TPE2"), u"Album artist");
    // What the old room cannot hold gets room for the next edits.
    const Bytes grown = tag.Build(100);
    // The picture alone is larger than the 100 bytes offered, so the tag is as long as its frames
    // and the standard padding together.
    const std::size_t frames = grown.size() - TId3v2Tag::Padding;
    // TPE2 comes last and its text ends in a letter. A byte that is not zero here, with only zeros
    // after it, shows that the padding is exactly as long as Padding says.
    EXPECT_NE(grown[frames - 1], 0) << "the last frame ends there";
    EXPECT_EQ(Bytes(grown.begin() + std::ptrdiff_t(frames), grown.end()), Bytes(TId3v2Tag::Padding, 0));
  }
}

// A tag may hold several COMM and TXXX frames, told apart by their descriptions. SetComment
// changes the comment without a description, and SetUserText the text whose description it is
// given.
TEST(TId3v2Tag, KindsWithADescriptionAreReplacedByIt) {
  const Bytes described = Cat({{0}, Text("eng"), Text("iTunNORM"), {0}, Text(" 0000")});
  const Bytes plain = Cat({{0}, Text("por"), {0}, Text("velho")});
  // The description "B" is stored as UTF-16 here, so SetUserText must compare decoded text and not
  // bytes to find this frame.
  TId3v2Tag tag(Tag(3, 0, Cat({Frame23("COMM", described), Frame23("COMM", plain),
                                Frame23("TXXX", Cat({{0}, Text("A"), {0}, Text("1")})),
                                Frame23("TXXX", Cat({{1, 0xFF, 0xFE}, Utf16(u"B", false), {0, 0}, {0xFF, 0xFE}, Utf16(u"2", false)}))})));
  tag.SetComment(u"novo coment\u00E1rio");
  tag.SetUserText(u"B", u"3 \u4E16");
  tag.SetUserText(u"C", u"4");
  const Bytes built = tag.Build(0);
  const TId3v2Tag back(built);
  EXPECT_EQ(back.Frames()[0].Data, described) << "a comment with a description stays";
  EXPECT_EQ(back.Frames()[1].Data, Cat({{0}, Text("por"), {0}, Text("novo coment\xE1rio")})) << "its language kept";
  EXPECT_EQ(back.Comment(), u"novo coment\u00E1rio");
  using TPairs = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(back.UserTexts(), (TPairs{{u"A", u"1"}, {u"B", u"3 \u4E16"}, {u"C", u"4"}}));
  // Version 2.3 has no UTF-8, and U+4E16 does not fit ISO 8859-1, so the encoding byte must be 1.
  // The comment above fits and stays at 0.
  EXPECT_EQ(back.Frames()[3].Data[0], 1) << "UTF-16 where version 2.3 needs more than ISO 8859-1";

  // An empty value removes its kind; the year has one form per version.
  tag.SetUserText(u"A", u"");
  tag.SetComment(u"");
  // What is left is the comment with a description and the user texts B and C.
  EXPECT_EQ(Ids(tag), (std::vector<std::string>{"COMM", "TXXX", "TXXX"}));
  // Both year frames are present at first, and SetYear must leave only the one of the tag's
  // version. Frame23 serves for 2.4 too, because sizes below 128 are written alike in both
  // versions.
  for (std::uint8_t major : {3, 4}) {
    TId3v2Tag dated(Tag(major, 0, Cat({Frame23("TYER", Latin1Text("1990")), Frame23("TDRC", Latin1Text("1990"))})));
    dated.SetYear("2024");
    EXPECT_EQ(Ids(dated), std::vector<std::string>{major == 4 ? "TDRC" : "TYER"});
    EXPECT_EQ(dated.Text(major == 4 ? "TDRC" : "TYER"), u"2024");
  }
}

TEST(TId3v2Tag, TagFormsThatChangeOnTheWay) {
  // Version 2.2 becomes 2.4, its frames under their later names, a picture with a MIME type.
  TId3v2Tag v22(Tag(2, 0, Cat({Frame22("TT2", Latin1Text("old")), Frame22("COM", Cat({{0}, Text("eng"), {0}, Text("c")})),
                               Frame22("PIC", Cat({{0}, Text("PNG"), {3}, Text("d"), {0}, test::Pattern(50)}))})));
  EXPECT_EQ(v22.Major(), 4);
  EXPECT_EQ(Ids(v22), (std::vector<std::string>{"TIT2", "COMM", "APIC"}));
  // The three letters PNG become a MIME type with a closing zero; picture type, description and
  // data follow unchanged.
  EXPECT_EQ(v22.Frames()[2].Data, Cat({{0}, Text("image/png"), {0, 3}, Text("d"), {0}, test::Pattern(50)}));
  EXPECT_EQ(v22.Comment(), u"c");

  // Unsynchronisation of a whole version 2.3 tag is undone; the extended header goes.
  const Bytes title = Latin1Text("a\xFF\xE0" "b");
  Bytes unsync;
  // The title holds FF E0, which looks like the start of an MPEG frame, so a zero goes between the
  // two bytes. The frame's size field still says 5 although six bytes now follow the header, so
  // the zeros must be taken out before the frames are read.
  for (std::uint8_t b : Frame23("TIT2", title)) {
    unsync.push_back(b);
    if (b == 0xFF) unsync.push_back(0);
  }
  // 0xC0 sets 0x80 for unsynchronisation and 0x40 for the extended header. That header says 6 and
  // is ten bytes long, as its size does not count the four bytes of the size field.
  const Bytes v23 = TId3v2Tag(Tag(3, 0xC0, Cat({{0, 0, 0, 6, 0, 0, 0, 0, 0, 0}, unsync}), 8)).Build(0);
  EXPECT_EQ(v23[5], 0) << "no flags";
  EXPECT_EQ(TId3v2Tag(v23).Frames()[0], (TStoredFrame{"TIT2", 0, title}));

  // A version 2.4 tag unsynchronised as a whole marks each frame instead.
  const Bytes v24 = TId3v2Tag(Tag(4, 0x80, Frame24("TIT2", Latin1Text("x")))).Build(0);
  // 0x02 is the version 2.4 frame flag for unsynchronised data.
  EXPECT_EQ(TId3v2Tag(v24).Frames()[0].Flags, 0x02);

  // What cannot be carried over whole is refused, never cut: also bytes that begin as a frame
  // but name none (a rewrite would read them, and the frame before them, otherwise).
  Bytes namesNoFrame = Frame24("TIT3", Latin1Text("y"));
  // A frame id has only capital letters and digits, so 04 as its last byte makes it no id.
  namesNoFrame[3] = 0x04;
  // In order: an id that is none, stray bytes after the last frame, a version 2.2 id without a
  // later name, the compression flag of 2.2, and a frame that claims 500 bytes where two follow.
  for (const Bytes& bad : {Tag(4, 0, Cat({Frame24("TIT2", Latin1Text("x")), namesNoFrame})),Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("x")), Text("junk")}), 10),
                           Tag(2, 0, Frame22("XYZ", Latin1Text("x"))), Tag(2, 0x40, Frame22("TT2", Latin1Text("x"))),
                           Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("x")), Text("TPE1"), Plain32(500), {0, 0}}))})
    EXPECT_THROW(TId3v2Tag{bad}, EAuException);
}

// ---------------------------------------------------------------- which files take a tag

TEST(TaggedContent, OnlyMpegAudioTakesATag) {
  const Bytes mp3 = test::MpegFrames(3);
  struct Case {
    const char* what;
    Bytes start;
    std::string kind;
  };
  // The 26 bytes of an Ogg page header before its segment count, then one segment of 30 bytes, so
  // that OpusHead stands at byte 28, where the first packet begins.
  Bytes ogg = Cat({Text("OggS"), Bytes(22, 0), {1, 30}, Text("OpusHead")});
  Bytes mp2 = {0xFF, 0xFD, 0x90, 0x00};   // MPEG-1 layer II, 128 kbit/s: 417 bytes
  mp2.resize(417, 0x11);
  mp2.insert(mp2.end(), mp2.begin(), mp2.begin() + 4);
  // The same single frame is accepted before "TAG" and refused before "data": a sync counts only
  // when something known stands where the frame ends, here at byte 417. The ADTS start has the
  // sync bits of an MPEG frame as well, but its layer bits are zero.
  for (const Case& c : std::vector<Case>{
           {"MP3", mp3, ""},
           {"zeros before the first frame", Cat({Bytes(300, 0), mp3}), ""},
           {"MP2", mp2, ""},
           {"one frame, then the ID3v1 block", Cat({Bytes(mp3.begin(), mp3.begin() + 417), Text("TAG")}), ""},
           {"a frame sync that leads nowhere", Cat({Bytes(mp3.begin(), mp3.begin() + 417), Text("data")}), "not an MPEG audio file"},
           {"WAV", Cat({Text("RIFF"), Bytes(4, 0), Text("WAVEfmt ")}), "a WAV file"},
           {"FLAC", Text("fLaC\0\0\0\x22"), "a FLAC file"},
           {"Ogg Opus", ogg, "an Ogg Opus file"},
           {"MP4", Cat({{0, 0, 0, 0x20}, Text("ftypM4A ")}), "an MP4/M4A file"},
           {"ADTS", {0xFF, 0xF1, 0x50, 0x80}, "an AAC (ADTS) file"},
           {"text", Text("hello"), "not an MPEG audio file"},
           {"nothing", {}, "a file without sound"},
       })
    EXPECT_EQ(ForeignContentKind(c.start), c.kind) << c.what;
}

// ---------------------------------------------------------------- writing a file

class TaggedFile : public ::testing::Test {
protected:
  // Each call uses the same file name. The mode is set with chmod, which the umask does not
  // change, so a test knows exactly what Save has to keep.
  std::filesystem::path Make(const Bytes& bytes, mode_t mode = 0640) {
    const auto path = Dir.File("song.mp3");
    test::WriteFile(path, bytes);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Writing into a file keeps its inode, while a new file renamed over the old name brings another
  // one. Comparing the two tells how Save worked.
  static ino_t Inode(const std::filesystem::path& path) {
    struct stat s {};
    ::stat(path.c_str(), &s);
    return s.st_ino;
  }
  test::TempDir Dir;
  const Bytes Sound = test::MpegFrames(40);
  // An ID3v1 block is 128 bytes: the mark and 125 more, here with every field empty.
  const Bytes V1 = Cat({Text("TAG"), Bytes(125, 0)});
};

// A kill can stop a write at a page boundary, so only a change within one page of 4096 bytes may
// go straight into the file; anything wider could be left half done.
TEST_F(TaggedFile, AChangeWithinOnePageIsWrittenInPlaceAndAnyOtherAnew) {
  // With 9000 bytes behind the title, even a title three letters longer shifts data over several
  // pages, although the padding has room for it.
  const Bytes cover = Frame23("APIC", Cat({{0}, Text("image/jpeg"), {0, 3, 0}, test::Pattern(9000, 6)}));
  const Bytes behind = Tag(4, 0, Frame24("TIT2", Latin1Text("older")), 30);
  struct Case {
    const char* what;
    Bytes tag;
    bool v1;
    std::string title;
    TTaggedFile::TSaved saved;
  };
  // "a longer one" takes 9 of the 200 padding bytes, so nothing behind the tag moves. When both
  // tags change, the places lie at the two ends of more than 16000 bytes of sound, which no single
  // page covers.
  for (const Case& c : std::vector<Case>{
           {"same length, padding", Tag(3, 0, Frame23("TIT2", Latin1Text("old")), 200), false, "new", TTaggedFile::TSaved::InPlace},
           {"longer, in the padding", Tag(3, 0, Frame23("TIT2", Latin1Text("old")), 200), false, "a longer one", TTaggedFile::TSaved::InPlace},
           {"a cover after the title moves", Tag(3, 0, Cat({Frame23("TIT2", Latin1Text("old")), cover}), 200), false, "longer",
            TTaggedFile::TSaved::Rewritten},
           {"ID3v2 and ID3v1 both change", Tag(3, 0, Frame23("TIT2", Latin1Text("old")), 200), true, "new", TTaggedFile::TSaved::Rewritten},
           {"no room", Tag(3, 0, Frame23("TIT2", Latin1Text("old"))), false, "longer", TTaggedFile::TSaved::Rewritten},
           {"no tag", {}, false, "new", TTaggedFile::TSaved::Rewritten},
           {"nothing changes", Tag(3, 0, Frame23("TIT2", Latin1Text("old")), 200), false, "old", TTaggedFile::TSaved::Unchanged},
       }) {
    SCOPED_TRACE(c.what);
    const Bytes tail = c.v1 ? V1 : Bytes{};
    const Bytes stacked = c.tag.empty() ? Bytes{} : behind;   // a tag stacked behind the first stays
    const auto path = Make(Cat({c.tag, stacked, Sound, tail}));
    const ino_t before = Inode(path);
    TTaggedFile file(path);
    ASSERT_EQ(file.ForeignKind(), "");
    file.Id3v2().SetText("TIT2", std::u16string(c.title.begin(), c.title.end()));
    // Only a file with an ID3v1 block has one to patch; the other cases give null here.
    if (file.Id3v1()) TId3v1Tags::PatchBlock(*file.Id3v1(), TId3v1Tags::bfTitle, c.title);
    EXPECT_EQ(file.Save(), c.saved);
    const Bytes after = test::ReadFile(path);
    // An unchanged file keeps its inode as well as one written in place.
    EXPECT_EQ(Inode(path) == before, c.saved != TTaggedFile::TSaved::Rewritten);
    struct stat status {};
    ::stat(path.c_str(), &status);
    // The mask drops the file type bits. A rewritten file is a new one, so it has 0640 only if
    // Save passes the mode on.
    EXPECT_EQ(status.st_mode & 07777, 0640u) << "the mode kept";
    // The new tag, then the stacked tag and the sound as they were, then the ID3v1 block.
    const std::optional<id3v2::TTagHeader> header = id3v2::ParseTagHeader(after);
    ASSERT_TRUE(header);
    const auto tagEnd = std::ptrdiff_t(header->TagLength());
    if (!c.tag.empty() && c.saved != TTaggedFile::TSaved::Rewritten) {
      // Sound and stacked tag stay where they are only if the new tag is exactly as long as the
      // old one.
      EXPECT_EQ(tagEnd, std::ptrdiff_t(c.tag.size()));
    }
    EXPECT_EQ(TId3v2Tag(Bytes(after.begin(), after.begin() + tagEnd)).Text("TIT2"), std::u16string(c.title.begin(), c.title.end()));
    EXPECT_EQ(Bytes(after.begin() + tagEnd, after.end() - std::ptrdiff_t(tail.size())), Cat({stacked, Sound}));
    if (c.v1) {
      // The title follows the three letters of the mark, so it begins 125 bytes before the end.
      EXPECT_EQ(std::string(after.end() - 125, after.end() - 125 + std::ptrdiff_t(c.title.size())), c.title);
    }
  }
}

TEST_F(TaggedFile, RemovalTakesEveryTagInFrontAndTheBlocksAtTheEnd) {
  const auto path = Make(Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("a")), 50), Tag(4, 0, Frame24("TIT2", Latin1Text("b"))),
                              Sound, V1, V1}));
  TTaggedFile file(path);
  file.RemoveAll(true);
  EXPECT_EQ(file.Save(), TTaggedFile::TSaved::Rewritten);
  EXPECT_EQ(test::ReadFile(path), Sound);
  // With nothing left to remove, a second run must find no reason to write.
  TTaggedFile again(path);
  again.RemoveAll(true);
  EXPECT_EQ(again.Save(), TTaggedFile::TSaved::Unchanged);
}

// A rename over a symbolic link would replace the link and not the file behind it, and over one of
// two hard links it would leave the other name with the old content.
TEST_F(TaggedFile, FilesARenameWouldHurtAreRefusedUnchanged) {
  const Bytes original = Cat({Tag(3, 0, Frame23("TIT2", Latin1Text("old"))), Sound});
  const auto path = Make(original);
  const auto link = Dir.File("link.mp3");
  std::filesystem::create_symlink(path, link);
  EXPECT_THROW(TTaggedFile{link.string()}, EAuException);

  const auto second = Dir.File("second name.mp3");
  std::filesystem::create_hard_link(path, second);
  TTaggedFile file(path);
  // The tag has no padding, so this title forces a rewrite. The second name is refused only at
  // Save, not on opening as the link is.
  file.Id3v2().SetText("TIT2", u"longer than the room");
  EXPECT_THROW(file.Save(), EAuException);
  EXPECT_EQ(test::ReadFile(path), original);

  EXPECT_THROW(TTaggedFile{Dir.Path().string()}, EAuException);
  Bytes cut = Tag(3, 0, Frame23("TIT2", Latin1Text("old")), 900);
  // The header still announces more than 900 bytes, but the file now ends after 100.
  cut.resize(100);
  EXPECT_THROW(TTaggedFile{Make(cut).string()}, EAuException) << "a tag longer than the file";
}

}  // namespace
