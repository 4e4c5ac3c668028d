/*
 * Keeps the frames of one ID3v2 tag in memory so that single values can be read or changed and the
 * tag written back. The constructor takes in a complete tag or throws, since bytes it could not
 * hold would be lost on writing. After that the work goes through the ordered list FFrames: the
 * getters decode a frame when asked, the setters make a new frame and pass it to Replace, and
 * Build writes the list out. FMajor decides both the text encodings and the frame form.
 */
#include "audio/tags/TId3v2Tag.h"

#include <algorithm>
#include <utility>

#include "audio/tags/TagText.h"
#include "ground/EAuException.h"

namespace marvok {
namespace {

using id3v2::TBytes;
using id3v2::TStoredFrame;

enum TEncoding : std::uint8_t { enLatin1 = 0, enUtf16 = 1, enUtf16BE = 2, enUtf8 = 3 };

// The version 2.2 frames and their identifiers from version 2.3 on (iTunes' own ones included).
constexpr std::pair<std::string_view, std::string_view> LaterIds[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"POP", "POPM"},
    {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"},
    {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCP", "TCMP"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
    {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
    {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TDOR"}, {"TOT", "TOAL"},
    {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
    {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"},
    {"TSI", "TSIZ"}, {"TSP", "TSOP"}, {"TSS", "TSSE"}, {"TST", "TSOT"}, {"TT1", "TIT1"}, {"TT2", "TIT2"},
    {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TDRC"}, {"UFI", "UFID"}, {"ULT", "USLT"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"},
    {"WXX", "WXXX"}};

std::string_view LaterId(std::string_view id) {
  for (const auto& [old, later] : LaterIds)
    if (old == id) return later;
  return {};
}

// A version 2.2 picture names its image format in three letters where APIC has a MIME type.
TBytes PictureFromVersion22(const TBytes& data) {
  // Byte 0 is the encoding and bytes 1 to 3 are the format; what follows from byte 4 has the same
  // form in APIC and is copied. Data too short for this goes through unchanged.
  if (data.size() < 5) return data;
  std::string format(data.begin() + 1, data.begin() + 4);
  for (char& c : format)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  // "JPG" becomes "image/jpeg" and "PNG" becomes "image/png". "-->" marks a link in place of a
  // picture and means the same in APIC, so it gets no prefix.
  const std::string mime = format == "-->" ? format : "image/" + (format == "jpg" ? std::string("jpeg") : format);
  TBytes out = {data[0]};
  out.insert(out.end(), mime.begin(), mime.end());
  out.push_back(0);
  out.insert(out.end(), data.begin() + 4, data.end());
  return out;
}

// The frames of a version 2.2 tag under their later identifiers; a frame with none refuses the tag.
std::vector<TStoredFrame> FromVersion22(std::vector<TStoredFrame> frames) {
  std::string unknown;
  for (TStoredFrame& frame : frames) {
    if (frame.Id == "PIC") {
      frame.Id = "APIC";
      frame.Data = PictureFromVersion22(frame.Data);
    } else if (const std::string_view later = LaterId(frame.Id); !later.empty()) {
      frame.Id = later;
    } else {
      unknown += (unknown.empty() ? "" : ", ") + frame.Id;
    }
  }
  if (!unknown.empty())
    throw EAuException("its ID3v2.2 tag holds frames that have no form in later versions (" + unknown + ")");
  return frames;
}

bool FitsLatin1(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
}

// ISO 8859-1 where every text fits it, which every reader takes; else UTF-8 in version 2.4
// and UTF-16 with its byte-order mark in version 2.3, which has no UTF-8.
std::uint8_t EncodingFor(std::uint8_t major, std::initializer_list<std::u16string_view> texts, bool unicode) {
  // A frame has one encoding byte for its texts, so a single character above 0xFF, such as U+0141,
  // moves them all out of ISO 8859-1. Without `unicode` the choice is ISO 8859-1 whatever the text
  // holds.
  if (!unicode || std::all_of(texts.begin(), texts.end(), FitsLatin1)) return enLatin1;
  return major == 4 ? enUtf8 : enUtf16;
}

void PutText(TBytes& out, std::uint8_t encoding, std::u16string_view text, bool terminated) {
  if (encoding == enLatin1 || encoding == enUtf8) {
    const std::string bytes = encoding == enLatin1 ? WideToLatin1(text) : WideToUtf8(text);
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (terminated) out.push_back(0);
    return;
  }
  // EncodingFor does not choose enUtf16BE, so this is UTF-16 with its mark. 0xFF 0xFE announces
  // the low byte first: "A" becomes 0x41 0x00. Two texts in one frame get a mark each, and the
  // terminator is two bytes wide.
  out.insert(out.end(), {0xFF, 0xFE});
  for (char16_t c : text) out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8)});
  if (terminated) out.insert(out.end(), {0, 0});
}

std::u16string WideOf(const TTagValueInfo& value) {
  if (const std::u16string* wide = value.AsWideText()) return *wide;
  if (const std::string* text = value.AsText()) return Latin1ToWide(*text);
  return {};
}

}  // namespace

TId3v2Tag::TId3v2Tag(std::span<const std::uint8_t> bytes) {
  const std::optional<id3v2::TTagHeader> header = id3v2::ParseTagHeader(bytes);
  if (!header || bytes.size() < std::size_t(header->TagLength())) throw EAuException("not a whole ID3v2 tag");
  id3v2::TFrameList list = id3v2::ListFrames(*header, bytes.subspan(id3v2::HeaderSize, header->Size));
  if (!list.Whole) throw EAuException("its ID3v2 tag holds bytes that are not frames");
  if (header->Major == 2) {
    FFrames = FromVersion22(std::move(list.Frames));
    return;
  }
  FMajor = header->Major;
  FFrames = std::move(list.Frames);
  // A version 2.4 tag marked unsynchronised as a whole: each frame says so itself once the
  // mark on the tag is gone (the tag is written without it).
  if (FMajor == 4 && header->Unsynchronised())
    for (TStoredFrame& frame : FFrames) frame.Flags |= 0x02;
}

std::optional<TBytes> TId3v2Tag::Content(const TStoredFrame& frame) const {
  // The header is made up from the version alone: unsynchronisation of the whole tag has been
  // undone by ListFrames or moved into the frame flags by the constructor, so no tag flag applies
  // any more.
  return id3v2::FrameContent(id3v2::TTagHeader{FMajor, 0, 0, 0}, frame);
}

// `rest` receives the place where the value begins, counted from the start of the content. For 0,
// 'A', 'B', 0, 'x' the description starts at 1, `end` is 3 and `rest` becomes 4, the place of 'x'.
// An unreadable frame gives nullopt, which callers keep apart from an empty description.
std::optional<std::u16string> TId3v2Tag::Description(const TStoredFrame& frame, std::size_t* rest) const {
  const std::optional<TBytes> data = Content(frame);
  if (!data || data->empty() || (*data)[0] > enUtf8) return {};
  // A comment has its language between the encoding and the description.
  const std::size_t start = frame.Id == "COMM" ? 4 : 1;
  if (data->size() < start) return {};
  std::size_t end = 0;
  const TTagValueInfo text = id3v2::DecodeText((*data)[0], std::span(*data).subspan(start), &end);
  if (rest) *rest = start + end;
  return WideOf(text);
}

std::optional<std::u16string> TId3v2Tag::Text(std::string_view id) const {
  for (const TStoredFrame& frame : FFrames) {
    if (frame.Id != id) continue;
    const std::optional<TBytes> data = Content(frame);
    if (!data) return {};
    return WideOf(id == "WXXX" ? id3v2::DecodeLinkFrame(*data) : id3v2::DecodeTextFrame(*data));
  }
  return {};
}

std::vector<std::pair<std::u16string, std::u16string>> TId3v2Tag::UserTexts() const {
  std::vector<std::pair<std::u16string, std::u16string>> texts;
  for (const TStoredFrame& frame : FFrames) {
    std::size_t rest = 0;
    if (frame.Id != "TXXX") continue;
    const std::optional<std::u16string> description = Description(frame, &rest);
    if (!description) continue;
    // Description has succeeded, so the content is there and has at least its encoding byte. The
    // min below is needed because subspan may not start past the end.
    const TBytes data = *Content(frame);
    std::size_t end = 0;
    texts.emplace_back(*description, WideOf(id3v2::DecodeText(data[0], std::span(data).subspan(std::min(rest, data.size())), &end)));
  }
  return texts;
}

std::optional<std::u16string> TId3v2Tag::UserText(std::u16string_view description) const {
  for (const auto& [name, value] : UserTexts())
    if (name == description) return value;
  return {};
}

// Only a frame with an empty description counts as the comment; described ones are passed over,
// and the language plays no part.
std::optional<std::u16string> TId3v2Tag::Comment() const {
  for (const TStoredFrame& frame : FFrames) {
    std::size_t rest = 0;
    if (frame.Id != "COMM") continue;
    const std::optional<std::u16string> description = Description(frame, &rest);
    if (!description || !description->empty()) continue;
    const TBytes data = *Content(frame);
    std::size_t end = 0;
    return WideOf(id3v2::DecodeText(data[0], std::span(data).subspan(std::min(rest, data.size())), &end));
  }
  return {};
}

// The new frame takes the place of the first match and later matches go: X for A in A, B, A gives
// X, B. With no match it goes to the end; without a new frame the matches are just removed.
// `matches` may look only at the frame it is given, since earlier ones in FFrames may have been
// moved from.
void TId3v2Tag::Replace(const TMatch& matches, std::optional<TStoredFrame> frame) {
  std::vector<TStoredFrame> kept;
  bool placed = false;
  for (TStoredFrame& old : FFrames) {
    if (!matches(old)) {
      kept.push_back(std::move(old));
    } else if (frame && !placed) {
      kept.push_back(*frame);
      placed = true;
    }
  }
  if (frame && !placed) kept.push_back(std::move(*frame));
  FFrames = std::move(kept);
}

void TId3v2Tag::SetText(std::string_view id, std::u16string_view text, bool unicode) {
  std::optional<TStoredFrame> frame;
  if (!text.empty()) {
    const std::uint8_t encoding = EncodingFor(FMajor, {text}, unicode);
    frame = TStoredFrame{std::string(id), 0, {encoding}};
    PutText(frame->Data, encoding, text, false);
  }
  Replace([id](const TStoredFrame& f) { return f.Id == id; }, std::move(frame));
}

// Version 2.4 has the year in TDRC and version 2.3 in TYER. The other one is removed so that no
// second, older year stays in the tag; an empty year removes both.
void TId3v2Tag::SetYear(std::string_view year) {
  const std::string_view id = FMajor == 4 ? "TDRC" : "TYER", other = FMajor == 4 ? "TYER" : "TDRC";
  SetText(id, Latin1ToWide(year));
  Replace([other](const TStoredFrame& f) { return f.Id == other; }, std::nullopt);
}

void TId3v2Tag::SetUserText(std::u16string_view description, std::u16string_view value, bool unicode) {
  std::optional<TStoredFrame> frame;
  if (!value.empty()) {
    const std::uint8_t encoding = EncodingFor(FMajor, {description, value}, unicode);
    frame = TStoredFrame{"TXXX", 0, {encoding}};
    PutText(frame->Data, encoding, description, true);
    PutText(frame->Data, encoding, value, false);
  }
  Replace([this, description](const TStoredFrame& f) {
    return f.Id == "TXXX" && Description(f, nullptr) == std::u16string(description);
  }, std::move(frame));
}

void TId3v2Tag::SetComment(std::u16string_view text, bool unicode) {
  // The language of the comment replaced stays; a new one is English, as most writers put.
  std::string language = "eng";
  for (const TStoredFrame& f : FFrames)
    if (f.Id == "COMM" && Description(f, nullptr) == u"") {
      // A description was found, so the content has at least 4 bytes and the language at 1 to 3 is
      // there. It has to be read before Replace drops the frame.
      const TBytes data = *Content(f);
      language.assign(data.begin() + 1, data.begin() + 4);
      break;
    }
  std::optional<TStoredFrame> frame;
  if (!text.empty()) {
    const std::uint8_t encoding = EncodingFor(FMajor, {text}, unicode);
    frame = TStoredFrame{"COMM", 0, {encoding}};
    frame->Data.insert(frame->Data.end(), language.begin(), language.end());
    // The empty description still needs its terminator, or the text would be read as the
    // description; in UTF-16 it is 0xFF 0xFE 0 0.
    PutText(frame->Data, encoding, u"", true);
    PutText(frame->Data, encoding, text, false);
  }
  Replace([this](const TStoredFrame& f) { return f.Id == "COMM" && Description(f, nullptr) == u""; },
          std::move(frame));
}

void TId3v2Tag::SetLink(std::string_view address) {
  std::optional<TStoredFrame> frame;
  if (!address.empty()) {
    frame = TStoredFrame{"WXXX", 0, {enLatin1, 0}};   // an empty description; the address is 8-bit
    frame->Data.insert(frame->Data.end(), address.begin(), address.end());
  }
  Replace([this](const TStoredFrame& f) { return f.Id == "WXXX" && Description(f, nullptr) == u""; },
          std::move(frame));
}

// `room` is the length to fill, header included. A tag of 500 bytes with room for 1000 comes out
// as 1000 bytes, the rest zero padding; one of 1200 bytes does not fit and comes out as 1200 +
// Padding.
TBytes TId3v2Tag::Build(std::size_t room) const {
  TBytes tag = {'I', 'D', '3', FMajor, 0, 0, 0, 0, 0, 0};
  for (const TStoredFrame& frame : FFrames) {
    const TBytes bytes = id3v2::BuildFrame(FMajor, frame);
    tag.insert(tag.end(), bytes.begin(), bytes.end());
  }
  const std::size_t length = tag.size() <= room ? room : tag.size() + Padding;
  // Four bytes of 7 bits hold at most 0x0FFFFFFF, so the check comes before the size is written.
  // `length` is at least the 10 header bytes, so the subtraction cannot wrap.
  if (length - id3v2::HeaderSize > id3v2::MaxSynchsafe) throw EAuException("the ID3v2 tag would be too large");
  // The size counts the padding but not the header: 990 for a length of 1000.
  id3v2::PutSynchsafe32(&tag[6], std::uint32_t(length - id3v2::HeaderSize));
  tag.resize(length, 0);
  return tag;
}

}  // namespace marvok
