#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "audio/tags/TAuTags.h"

namespace marvok {

using TId3v1TagsGenreId = std::uint8_t;   // 0..147

// The ID3v1 genre list and its common extension, indices 0 to 147.
extern const std::array<std::string_view, 148> Id3v1Genres;

// The ID3v1 key set with typed properties.
class TId3v1Tags : public TAuTags {
public:
  static constexpr TId3v1TagsGenreId DefaultGenreId = 12;   // "Other"

  TId3v1Tags();
  std::string ClassName() const override { return "TId3v1Tags"; }

  std::string Title() const { return GetAsString("title"); }
  void SetTitle(const std::string& v) { SetValue("title", TTagValueInfo::Text(v)); }
  std::string Artist() const;
  void SetArtist(const std::string& v) { SetValue("artist", TTagValueInfo::Text(v)); }
  std::string Album() const { return GetAsString("album"); }
  void SetAlbum(const std::string& v) { SetValue("album", TTagValueInfo::Text(v)); }
  std::uint16_t Year() const { return std::uint16_t(GetAsInteger("year")); }
  void SetYear(std::uint16_t v) { SetValue("year", TTagValueInfo::UInt16(v)); }
  std::string Comment() const { return GetAsString("comment"); }
  void SetComment(const std::string& v) { SetValue("comment", TTagValueInfo::Text(v)); }
  std::uint8_t Track() const { return std::uint8_t(GetAsInteger("track")); }
  void SetTrack(std::uint8_t v) { SetValue("track", TTagValueInfo::UInt8(v)); }

  std::string Genre() const { return std::string(Id3v1Genres[GenreId()]); }
  // Stores the first genre whose name equals the trimmed text, ignoring case; an unknown
  // name changes nothing.
  void SetGenre(std::string_view v);
  TId3v1TagsGenreId GenreId() const;
  void SetGenreId(TId3v1TagsGenreId v) { SetValue("genre", TTagValueInfo::UInt8(v)); }

  // The 128-byte block at the end of the file. Probe puts the position back; a read leaves
  // it at the end of the file; a write updates the block at the end, or appends one where
  // there is none. A read that fails raises, so that it is never taken for a missing tag.
  static constexpr std::size_t BlockSize = 128;
  bool ProbeFile(int handle) override;
  bool ReadFromFile(int handle) override;
  bool WriteToFile(int handle, bool unicode) override;
  // The block WriteToFile appends.
  std::array<std::uint8_t, BlockSize> BuildBlock() const;
  // Takes the values of a block; false, with nothing changed, when it does not start with "TAG".
  bool ReadBlock(std::span<const std::uint8_t, BlockSize> block);

  // One field of a block changed and its other bytes left as they are: 8-bit text, cut to the
  // field; the year's digits; a track as N or N/M (the ID3v1.1 form, which takes the last two
  // comment bytes); a genre by its name, "no genre" (255) for a name the list lacks. An empty
  // value clears the field.
  enum TBlockField { bfTitle, bfArtist, bfAlbum, bfYear, bfComment, bfTrack, bfGenre };
  static constexpr std::uint8_t NoGenre = 255;
  static void PatchBlock(std::span<std::uint8_t, BlockSize> block, TBlockField field, std::string_view value);
};

}  // namespace marvok
