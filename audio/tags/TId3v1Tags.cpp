#include "audio/tags/TId3v1Tags.h"

#include <cctype>

#include "audio/tags/TagText.h"

namespace marvok {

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

TId3v1TagsGenreId TId3v1Tags::GenreId() const {
  const std::int64_t id = GetAsInteger("genre");
  return id >= 0 && id < std::int64_t(Id3v1Genres.size()) ? TId3v1TagsGenreId(id) : DefaultGenreId;
}

}  // namespace marvok
