#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "audio/tags/TAuTags.h"

namespace marvok {

class TId3v2Tag;

// The ID3v2 key set: twelve frame identifiers of ID3v2.2 and the same twelve of ID3v2.3/2.4.
// The properties use the row that FourCharIds names.
class TId3v2Tags : public TAuTags {
public:
  enum TField { fAlbum, fArtist, fGenre, fTitle, fTrack, fYear, fComment, fComposer, fEncoder,
                fCopyright, fLanguage, fLink, FieldCount };
  static const std::array<std::string_view, FieldCount> ThreeCharKeys;
  static const std::array<std::string_view, FieldCount> FourCharKeys;

  TId3v2Tags();
  std::string ClassName() const override { return "TId3v2Tags"; }

  std::string_view Key(TField field) const {
    return FourCharIds ? FourCharKeys[field] : ThreeCharKeys[field];
  }

  std::u16string Artist() const { return Wide(fArtist); }
  void SetArtist(const std::u16string& v) { SetWide(fArtist, v); }
  std::u16string Album() const { return Wide(fAlbum); }
  void SetAlbum(const std::u16string& v) { SetWide(fAlbum, v); }
  std::u16string Genre() const { return Wide(fGenre); }
  void SetGenre(const std::u16string& v) { SetWide(fGenre, v); }
  std::string Year() const { return Narrow(fYear); }
  void SetYear(const std::string& v) { SetNarrow(fYear, v); }
  std::string Track() const { return Narrow(fTrack); }
  void SetTrack(const std::string& v) { SetNarrow(fTrack, v); }
  std::u16string Title() const { return Wide(fTitle); }
  void SetTitle(const std::u16string& v) { SetWide(fTitle, v); }
  std::u16string Comment() const { return Wide(fComment); }
  void SetComment(const std::u16string& v) { SetWide(fComment, v); }
  std::u16string Composer() const { return Wide(fComposer); }
  void SetComposer(const std::u16string& v) { SetWide(fComposer, v); }
  std::u16string Encoder() const { return Wide(fEncoder); }
  void SetEncoder(const std::u16string& v) { SetWide(fEncoder, v); }
  std::u16string Copyright() const { return Wide(fCopyright); }
  void SetCopyright(const std::u16string& v) { SetWide(fCopyright, v); }
  std::u16string Language() const { return Wide(fLanguage); }
  void SetLanguage(const std::u16string& v) { SetWide(fLanguage, v); }
  std::u16string Link() const { return Wide(fLink); }
  void SetLink(const std::u16string& v) { SetWide(fLink, v); }

  bool FourCharIds = true;

  // The ID3v2 tag at the current position. Probe puts the position back; a read leaves it
  // after the tag and tells the version in LastVersion (a read that fails raises, so that it
  // is never taken for a missing tag). A write updates the tag at the start of the file in its
  // version (a version 2.2 one becomes 2.4): each key with a value sets its frame (an empty
  // text removes it), keys without one and every frame this container does not know stay as
  // they are; a file without a tag gets a version 2.4 one in front (BuildTag).
  bool ProbeFile(int handle) override;
  bool ReadFromFile(int handle) override;
  bool WriteToFile(int handle, bool unicode) override;
  // The values set in `tag`: ISO 8859-1 where `unicode` is false or a value is 8-bit text.
  void ApplyTo(TId3v2Tag& tag, bool unicode) const;
  // The tag WriteToFile puts in front of a file without one: header, frames and padding.
  std::vector<std::uint8_t> BuildTag(bool unicode) const;
  // The major version and revision of the last tag read, 0 before any.
  std::uint8_t LastVersion = 0;
  std::uint8_t LastRevision = 0;

private:
  void ApplyFrame(std::string_view id, std::span<const std::uint8_t> data);
  std::string_view WrittenKey(TField field) const;

  std::u16string Wide(TField f) const { return GetAsWideString(Key(f)); }
  std::string Narrow(TField f) const { return GetAsString(Key(f)); }
  void SetWide(TField f, const std::u16string& v) { SetValue(Key(f), TTagValueInfo::WideText(v)); }
  void SetNarrow(TField f, const std::string& v) { SetValue(Key(f), TTagValueInfo::Text(v)); }
};

}  // namespace marvok
