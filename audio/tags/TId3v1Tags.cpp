/*
 * Moves the values of a key store into and out of the 128-byte block that ends a file. A read goes
 * from ReadLastBlock, which finds the block, to ReadBlock, which cuts it at fixed offsets and
 * stores the parts under their keys. A write goes the other way: BuildBlock makes a whole block
 * from the keys, and WriteToFile puts it over the old one or appends it. PatchBlock stands apart
 * and changes one field in the caller's block without touching the caller's store.
 */
#include "audio/tags/TId3v1Tags.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <optional>

#include "audio/tags/TagFileProcs.h"
#include "audio/tags/TagText.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

// The position in this list is the genre byte of the block, so moving or inserting an entry would
// rename the genres of existing files. DefaultGenreId relies on "Other" being at 12.
const std::array<std::string_view, 148> Id3v1Genres = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic",
    "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream",
    "Southern Rock", "Comedy", "Cult", "Gangsta Rap", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes",
    "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock",
    // the common extension
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror",
    "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock",
    "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop", "Synthpop"};

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A byte up to 0x20 counts as blank, so the zero padding of a field goes as well as spaces.
// Without the unsigned cast, letters above 0x7F could compare as negative and be cut too.
std::string_view Trimmed(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

TId3v1Tags::TId3v1Tags() {
  AddKey("artist", {});
  AddKey("album", {});
  AddKey("genre", TTagValueInfo::UInt8(DefaultGenreId));
  AddKey("year", {});
  AddKey("track", {});
  AddKey("title", {});
  AddKey("comment", {});
}

std::string TId3v1Tags::Artist() const {
  const TTagValueInfo value = GetValue("artist");
  if (const std::string* text = value.AsText()) return *text;
  if (const std::u16string* wide = value.AsWideText()) return WideToLatin1(*wide);
  return {};
}

void TId3v1Tags::SetGenre(std::string_view v) {
  const std::string_view name = Trimmed(v);
  for (std::size_t i = 0; i < Id3v1Genres.size(); ++i) {
    if (EqualNoCase(Id3v1Genres[i], name)) {
      SetGenreId(TId3v1TagsGenreId(i));
      return;
    }
  }
}

// An id outside 0 to 147 becomes 12, which keeps Genre() inside its table. A stored 255 therefore
// reads as "Other" here, though the store still holds 255.
TId3v1TagsGenreId TId3v1Tags::GenreId() const {
  const std::int64_t id = GetAsInteger("genre");
  return id >= 0 && id < std::int64_t(Id3v1Genres.size()) ? TId3v1TagsGenreId(id) : DefaultGenreId;
}

namespace {

// A field starts where the one before it ends: 3 + 30 = 33, 33 + 30 = 63, 93 + 4 = 97. The track
// mark and the track lie inside the 30-byte comment, at 97 + 28 = 125 and at 126.
constexpr std::size_t TitleAt = 3, ArtistAt = 33, AlbumAt = 63, YearAt = 93, CommentAt = 97;
constexpr std::size_t TrackMarkAt = 125, TrackAt = 126, GenreAt = 127;

std::string Field(std::span<const std::uint8_t> block, std::size_t at, std::size_t length) {
  return std::string(Trimmed({reinterpret_cast<const char*>(block.data()) + at, length}));
}

// Longer text is cut; shorter text leaves the rest of the field as it was, so the caller must have
// zeroed the field first.
void PutField(std::span<std::uint8_t> block, std::size_t at, std::size_t length, std::string_view text) {
  std::copy_n(text.begin(), std::min(length, text.size()), block.begin() + std::ptrdiff_t(at));
}

// The block at the end of the file; the position is left after it.
std::optional<std::array<std::uint8_t, TId3v1Tags::BlockSize>> ReadLastBlock(THandleStream& file) {
  std::array<std::uint8_t, TId3v1Tags::BlockSize> block{};
  if (file.Size() < std::int64_t(block.size())) return {};
  file.Seek(-std::int64_t(block.size()), TSeekOrigin::soEnd);
  if (file.Read(block.data(), std::int64_t(block.size())) != std::int64_t(block.size())) return {};
  if (block[0] != 'T' || block[1] != 'A' || block[2] != 'G') return {};
  return block;
}

}  // namespace

bool TId3v1Tags::ReadBlock(std::span<const std::uint8_t, BlockSize> block) {
  if (block[0] != 'T' || block[1] != 'A' || block[2] != 'G') return false;
  SetTitle(Field(block, TitleAt, 30));
  SetArtist(Field(block, ArtistAt, 30));
  SetAlbum(Field(block, AlbumAt, 30));
  const std::string year = Field(block, YearAt, 4);
  std::uint16_t number = 0;
  // The digits must fill the whole trimmed field: "1999" gives 1999, while "199x" or an empty
  // field gives 0, which stands for no year.
  const auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), number);
  SetYear(error == std::errc() && end == year.data() + year.size() ? number : 0);
  // ID3v1.1 keeps the track in the last comment byte, behind a zero (or a space, which some
  // writers pad with).
  const std::uint8_t mark = block[TrackMarkAt], track = block[TrackAt];
  // With 0 and 5 in the two bytes the track is 5 and the comment has 28 bytes. Two zeros or two
  // spaces are plain padding, so the comment keeps its 30 bytes and the track is 0.
  const bool v11 = (mark == 0 && track != 0) || (mark == ' ' && track != ' ');
  SetComment(Field(block, CommentAt, v11 ? 28 : 30));
  SetTrack(v11 ? track : 0);
  SetGenreId(block[GenreAt]);
  return true;
}

std::array<std::uint8_t, TId3v1Tags::BlockSize> TId3v1Tags::BuildBlock() const {
  std::array<std::uint8_t, BlockSize> block{};
  PutField(block, 0, 3, "TAG");
  PutField(block, TitleAt, 30, Title());
  PutField(block, ArtistAt, 30, Artist());
  PutField(block, AlbumAt, 30, Album());
  // No year is written as no digits: readers take "0" for a year.
  if (Year() != 0) PutField(block, YearAt, 4, std::to_string(Year()));
  if (Track() != 0) {
    PutField(block, CommentAt, 28, Comment());
    block[TrackMarkAt] = 0;
    block[TrackAt] = Track();
  } else {
    PutField(block, CommentAt, 30, Comment());
  }
  // The stored number goes out as it is; GenreId() would turn a 255 read from a file into 12.
  block[GenreAt] = std::uint8_t(GetAsInteger("genre"));
  return block;
}

bool TId3v1Tags::ProbeFile(int handle) {
  if (!TAuTags::ProbeFile(handle)) return false;
  THandleStream file(handle);
  return FoundKeepingPosition(file, [&file] { return ReadLastBlock(file).has_value(); });
}

bool TId3v1Tags::ReadFromFile(int handle) {
  if (!TAuTags::ReadFromFile(handle)) return false;
  THandleStream file(handle);
  const auto block = ReadLastBlock(file);   // a failed read raises: it is no missing tag
  return block && ReadBlock(*block);
}

bool TId3v1Tags::WriteToFile(int handle, bool unicode) {
  if (!TAuTags::WriteToFile(handle, unicode)) return false;
  THandleStream file(handle);
  const auto block = BuildBlock();
  try {
    // A block already there is updated, not followed by another that readers would not see.
    if (const auto old = ReadLastBlock(file)) return OverwriteTag(file, file.Size() - std::int64_t(BlockSize), *old, block);
  } catch (const std::exception&) {
    // A failed read must end here: going on to AppendTag could put a second block behind one that
    // could not be read.
    return false;
  }
  return AppendTag(file, block);
}

namespace {

std::string_view FirstNumber(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

}  // namespace

void TId3v1Tags::PatchBlock(std::span<std::uint8_t, BlockSize> block, TBlockField field, std::string_view value) {
  const auto put = [&block, value](std::size_t at, std::size_t length) {
    // Without the zeros a shorter value would keep the tail of the old one: "Blue" over "Yellow"
    // would leave "Blueow".
    std::fill_n(block.begin() + std::ptrdiff_t(at), length, 0);
    PutField(block, at, length, value);
  };
  // While bytes 125 and 126 hold a track, a new comment is cut to 28 bytes so that the track
  // survives it.
  const bool v11 = block[TrackMarkAt] == 0 && block[TrackAt] != 0;
  switch (field) {
    case bfTitle: put(TitleAt, 30); break;
    case bfArtist: put(ArtistAt, 30); break;
    case bfAlbum: put(AlbumAt, 30); break;
    case bfYear: put(YearAt, 4); break;
    case bfComment: put(CommentAt, v11 ? 28 : 30); break;
    case bfTrack: {
      // N or N/M; a number the byte cannot hold leaves the track out.
      const std::string_view digits = FirstNumber(value);
      unsigned number = 0;
      // from_chars leaves `number` at 0 when there are no digits or too many for an unsigned; 300
      // is parsed and then dropped by the next line.
      std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (number > 255) number = 0;
      // A 0 clears a track that is there. Where there is none, the two bytes belong to the comment
      // and are left alone.
      if (number != 0 || v11) {
        block[TrackMarkAt] = 0;
        block[TrackAt] = std::uint8_t(number);
      }
      break;
    }
    case bfGenre: {
      // A scratch store serves for the name lookup. It is set to 255 first because SetGenre
      // changes nothing for an unknown name, and the constructor's 12 would be written instead.
      TId3v1Tags tags;
      tags.SetGenreId(NoGenre);
      tags.SetGenre(value);   // an unknown name leaves "no genre"
      block[GenreAt] = std::uint8_t(tags.GetAsInteger("genre"));
      break;
    }
  }
}

}  // namespace marvok
