/*
 * Gives the case-insensitive key store of TAuTags one getter and setter pair per APEv2 key. The
 * constructor adds the keys as null values, and from then on each pair reaches its value by key
 * text alone. A key spelled differently here and in Keys, other than in case, would be ignored by
 * SetValue and read back as empty. Setters store either wide or 8-bit text, and getters convert
 * whatever form is held.
 */
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "audio/tags/TAuTags.h"
#include "audio/tags/TagText.h"

namespace marvok {

// The APEv2 key set with typed properties; it only holds values and does no file work.
class TAPEv2Tags : public TAuTags {
public:
  // The spelling matters beyond lookup, since NameAt hands the names out as written here. The
  // order does not, because AddKey inserts each key at its sorted place.
  static const std::array<std::string_view, 25> Keys;

  TAPEv2Tags();
  std::string ClassName() const override { return "TAPEv2Tags"; }

  // A null value reads as an empty string, so these getters cannot tell an unset key from an empty
  // text.
  std::u16string Artist() const { return GetAsWideString("Artist"); }
  void SetArtist(const std::u16string& v) { SetValue("Artist", TTagValueInfo::WideText(v)); }
  std::u16string Composer() const { return GetAsWideString("Composer"); }
  void SetComposer(const std::u16string& v) { SetValue("Composer", TTagValueInfo::WideText(v)); }
  std::u16string Album() const { return GetAsWideString("Album"); }
  void SetAlbum(const std::u16string& v) { SetValue("Album", TTagValueInfo::WideText(v)); }
  std::u16string DebutAlbum() const { return GetAsWideString("Debut album"); }
  void SetDebutAlbum(const std::u16string& v) { SetValue("Debut album", TTagValueInfo::WideText(v)); }
  std::u16string Publisher() const { return GetAsWideString("Publisher"); }
  void SetPublisher(const std::u16string& v) { SetValue("Publisher", TTagValueInfo::WideText(v)); }
  std::u16string Conductor() const { return GetAsWideString("Conductor"); }
  void SetConductor(const std::u16string& v) { SetValue("Conductor", TTagValueInfo::WideText(v)); }
  std::u16string Copyright() const { return GetAsWideString("Copyright"); }
  void SetCopyright(const std::u16string& v) { SetValue("Copyright", TTagValueInfo::WideText(v)); }
  // Codes and numbers are kept as 8-bit text. If a wide value was stored under the key through
  // SetValue, GetAsString narrows it to Latin-1.
  std::string ISBN() const { return GetAsString("ISBN"); }
  void SetISBN(const std::string& v) { SetValue("ISBN", TTagValueInfo::Text(v)); }
  std::string ISRC() const { return GetAsString("ISRC"); }
  void SetISRC(const std::string& v) { SetValue("ISRC", TTagValueInfo::Text(v)); }
  // The key text differs from the method name: GetValue("EAN/UPC") finds this value, while
  // GetValue("BarCode") finds no key and returns null.
  std::string BarCode() const { return GetAsString("EAN/UPC"); }
  void SetBarCode(const std::string& v) { SetValue("EAN/UPC", TTagValueInfo::Text(v)); }
  std::string LabelCode() const { return GetAsString("LC"); }
  void SetLabelCode(const std::string& v) { SetValue("LC", TTagValueInfo::Text(v)); }
  std::string Catalog() const { return GetAsString("Catalog"); }
  void SetCatalog(const std::string& v) { SetValue("Catalog", TTagValueInfo::Text(v)); }
  std::u16string Language() const { return GetAsWideString("Language"); }
  void SetLanguage(const std::u16string& v) { SetValue("Language", TTagValueInfo::WideText(v)); }
  std::u16string Genre() const { return GetAsWideString("Genre"); }
  void SetGenre(const std::u16string& v) { SetValue("Genre", TTagValueInfo::WideText(v)); }
  // Goes through the wide form and back to 8-bit text, so a year held as text, as wide text or as
  // the integer 1999 comes back as "1999" each time.
  std::string Year() const { return WideToLatin1(GetAsWideString("Year")); }
  void SetYear(const std::string& v) { SetValue("Year", TTagValueInfo::Text(v)); }
  std::string RecordDate() const { return GetAsString("Record Date"); }
  void SetRecordDate(const std::string& v) { SetValue("Record Date", TTagValueInfo::Text(v)); }
  std::u16string RecordLocation() const { return GetAsWideString("Record Location"); }
  void SetRecordLocation(const std::u16string& v) { SetValue("Record Location", TTagValueInfo::WideText(v)); }
  std::u16string File_() const { return GetAsWideString("File"); }
  void SetFile_(const std::u16string& v) { SetValue("File", TTagValueInfo::WideText(v)); }
  std::u16string Related() const { return GetAsWideString("Related"); }
  void SetRelated(const std::u16string& v) { SetValue("Related", TTagValueInfo::WideText(v)); }
  std::u16string Abstract() const { return GetAsWideString("Abstract"); }
  void SetAbstract(const std::u16string& v) { SetValue("Abstract", TTagValueInfo::WideText(v)); }
  std::u16string Bibliography() const { return GetAsWideString("Bibliography"); }
  void SetBibliography(const std::u16string& v) { SetValue("Bibliography", TTagValueInfo::WideText(v)); }
  // Kept as text, so a form such as "3/12" survives unchanged. GetAsInteger("Track") gives 0 for
  // it, since the whole text must be a number.
  std::string Track() const { return GetAsString("Track"); }
  void SetTrack(const std::string& v) { SetValue("Track", TTagValueInfo::Text(v)); }
  std::u16string Title() const { return GetAsWideString("Title"); }
  void SetTitle(const std::u16string& v) { SetValue("Title", TTagValueInfo::WideText(v)); }
  std::u16string SubTitle() const { return GetAsWideString("Subtitle"); }
  void SetSubTitle(const std::u16string& v) { SetValue("Subtitle", TTagValueInfo::WideText(v)); }
  std::u16string Comment() const { return GetAsWideString("Comment"); }
  void SetComment(const std::u16string& v) { SetValue("Comment", TTagValueInfo::WideText(v)); }
};

}  // namespace marvok
