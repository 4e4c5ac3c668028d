#include "audio/tags/TId3v2Tags.h"

#include <exception>
#include <optional>

#include "audio/tags/Id3v2Frames.h"
#include "audio/tags/TId3v2Tag.h"
#include "audio/tags/TagFileProcs.h"
#include "audio/tags/TId3v1Tags.h"
#include "audio/tags/TagText.h"
#include "platform/base/AuFileStream.h"

namespace marvok {

const std::array<std::string_view, TId3v2Tags::FieldCount> TId3v2Tags::ThreeCharKeys = {
    "TAL", "TP1", "TCO", "TT2", "TRK", "TYE", "COM", "TCM", "TEN", "TCR", "TLA", "WXX"};
const std::array<std::string_view, TId3v2Tags::FieldCount> TId3v2Tags::FourCharKeys = {
    "TALB", "TPE1", "TCON", "TIT2", "TRCK", "TYER", "COMM", "TCOM", "TENC", "TCOP", "TLAN", "WXXX"};

TId3v2Tags::TId3v2Tags() {
  for (std::string_view key : ThreeCharKeys) AddKey(key, {});
  for (std::string_view key : FourCharKeys) AddKey(key, {});
}

namespace {

std::optional<id3v2::TTagHeader> ReadHeader(THandleStream& file) {
  std::uint8_t bytes[id3v2::HeaderSize];
  if (file.Read(bytes, sizeof bytes) != std::int64_t(sizeof bytes)) return {};
  return id3v2::ParseTagHeader(bytes);
}

bool AllDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}

// The genre a content-type text names by reference: "(17)", "(17)Rock" or, in version 2.4,
// "17" stand for ID3v1 genre 17; "(RX)" and "(CR)" for remix and cover. Other texts name
// themselves.
std::optional<std::string> ReferencedGenre(std::string_view text) {
  std::string_view number = text;
  if (!text.empty() && text.front() == '(') {
    const std::size_t close = text.find(')');
    if (close == std::string_view::npos) return {};
    number = text.substr(1, close - 1);
    if (number == "RX") return "Remix";
    if (number == "CR") return "Cover";
  }
  if (!AllDigits(number) || number.size() > 3) return {};
  const std::size_t index = std::size_t(std::stoi(std::string(number)));
  if (index >= Id3v1Genres.size()) return {};
  return std::string(Id3v1Genres[index]);
}

TTagValueInfo GenreValue(TTagValueInfo value) {
  const std::string text = value.AsWideText() ? WideToLatin1(*value.AsWideText())
                           : value.AsText()   ? *value.AsText()
                                              : std::string();
  const std::optional<std::string> name = ReferencedGenre(text);
  if (!name) return value;
  return value.AsWideText() ? TTagValueInfo::WideText(std::u16string(name->begin(), name->end()))
                            : TTagValueInfo::Text(*name);
}

}  // namespace

bool TId3v2Tags::ProbeFile(int handle) {
  if (!TAuTags::ProbeFile(handle)) return false;
  THandleStream file(handle);
  return FoundKeepingPosition(file, [&file] { return ReadHeader(file).has_value(); });
}

bool TId3v2Tags::ReadFromFile(int handle) {
  if (!TAuTags::ReadFromFile(handle)) return false;
  THandleStream file(handle);
  // A read that fails raises: taken for a missing tag, it would lose the values on a rewrite.
  const std::int64_t start = file.Position();
  const std::optional<id3v2::TTagHeader> header = ReadHeader(file);
  if (!header) return false;
  FourCharIds = header->Major != 2;
  LastVersion = header->Major;
  LastRevision = header->Revision;
  const std::int64_t end = start + header->TagLength();
  // The body is read only when the file holds all of it, so its size is checked first.
  if (file.Size() >= end) {
    std::vector<std::uint8_t> body(header->Size);
    file.ReadBuffer(body.data(), std::int64_t(body.size()));
    id3v2::ReadFrames(*header, body, [this](std::string_view id, std::span<const std::uint8_t> data) {
      ApplyFrame(id, data);
    });
  }
  file.SetPosition(end);
  return true;
}

void TId3v2Tags::ApplyFrame(std::string_view id, std::span<const std::uint8_t> data) {
  const auto& row = FourCharIds ? FourCharKeys : ThreeCharKeys;
  for (int i = 0; i < FieldCount; ++i) {
    if (id != row[std::size_t(i)]) continue;
    if (i == fComment) return;   // recognised, not kept
    if (i == fLink) {
      SetValue(id, id3v2::DecodeLinkFrame(data));
    } else {
      const TTagValueInfo text = id3v2::DecodeTextFrame(data);
      SetValue(id, i == fGenre ? GenreValue(text) : text);
    }
    return;
  }
  // Version 2.4 replaced the year frame by the recording time; its year serves when the tag
  // has no year frame of its own.
  if (FourCharIds && id == "TDRC" && GetValue(FourCharKeys[fYear]).IsNull()) {
    const TTagValueInfo time = id3v2::DecodeTextFrame(data);
    const std::string text = time.AsWideText() ? WideToLatin1(*time.AsWideText())
                             : time.AsText()   ? *time.AsText()
                                               : std::string();
    if (text.size() >= 4 && AllDigits(std::string_view(text).substr(0, 4)))
      SetValue(FourCharKeys[fYear], TTagValueInfo::Text(text.substr(0, 4)));
  }
}

std::string_view TId3v2Tags::WrittenKey(TField field) const {
  // A tag read from version 2.2 holds its values in the three-character row. A key without a
  // value leaves its frame as the file has it.
  for (std::string_view key : {FourCharKeys[field], ThreeCharKeys[field]})
    if (!GetValue(key).IsNull()) return key;
  return {};
}

void TId3v2Tags::ApplyTo(TId3v2Tag& tag, bool unicode) const {
  for (int i = 0; i < FieldCount; ++i) {
    const auto field = TField(i);
    if (field == fComment) continue;   // never written: the file's comments stay
    const std::string_view key = WrittenKey(field);
    if (key.empty()) continue;
    if (field == fLink) {
      tag.SetLink(GetAsString(key));
    } else if (field == fYear) {
      tag.SetYear(GetAsString(key));
    } else {
      const TTagValueInfo value = GetValue(key);
      const std::u16string text = value.AsWideText() ? *value.AsWideText() : Latin1ToWide(GetAsString(key));
      tag.SetText(FourCharKeys[field], text, unicode && value.AsWideText());
    }
  }
}

std::vector<std::uint8_t> TId3v2Tags::BuildTag(bool unicode) const {
  TId3v2Tag tag;
  ApplyTo(tag, unicode);
  return tag.Build(0);
}

bool TId3v2Tags::WriteToFile(int handle, bool unicode) {
  if (!TAuTags::WriteToFile(handle, unicode)) return false;
  THandleStream file(handle);
  try {
    const std::vector<std::uint8_t> old = ReadFirstId3v2Tag(file);
    TId3v2Tag tag = old.empty() ? TId3v2Tag() : TId3v2Tag(old);
    ApplyTo(tag, unicode);
    return ReplaceFront(file, old, tag.Build(old.size()));
  } catch (const std::exception&) {
    return false;   // a failed read, or a tag that cannot be carried over whole: nothing written
  }
}

}  // namespace marvok
