#include "audio/tags/Id3v2Frames.h"

#include <string>

#include "audio/tags/TagText.h"

namespace marvok::id3v2 {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t BigEndian24(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

std::uint32_t Synchsafe32(const std::uint8_t* p) {
  return std::uint32_t(p[0] & 0x7F) << 21 | std::uint32_t(p[1] & 0x7F) << 14 |
         std::uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

bool IsSynchsafe(const std::uint8_t* p) { return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0; }

void PutSynchsafe32(std::uint8_t* p, std::uint32_t value) {
  p[0] = std::uint8_t((value >> 21) & 0x7F);
  p[1] = std::uint8_t((value >> 14) & 0x7F);
  p[2] = std::uint8_t((value >> 7) & 0x7F);
  p[3] = std::uint8_t(value & 0x7F);
}

std::optional<TTagHeader> ParseTagHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < HeaderSize || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return {};
  TTagHeader header{bytes[3], bytes[4], bytes[5], 0};
  if (header.Revision == 0xFF || !IsSynchsafe(&bytes[6])) return {};
  // Flags a version does not define mean a tag this reader cannot interpret.
  const bool knownFlags = (header.Major == 2 && (header.Flags & 0x3F) == 0) ||
                          (header.Major == 3 && (header.Flags & 0x1F) == 0) ||
                          (header.Major == 4 && (header.Flags & 0x0F) == 0);
  if (!knownFlags) return {};
  header.Size = Synchsafe32(&bytes[6]);
  return header;
}

TBytes RemoveUnsynchronisation(std::span<const std::uint8_t> bytes) {
  TBytes out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

namespace {

bool IsUpper(std::uint8_t c) { return c >= 'A' && c <= 'Z'; }

// `length` characters (4, or 3 in version 2.2) that can name a frame: a capital letter, then
// capitals or digits.
bool IsFrameId(std::span<const std::uint8_t> data, std::size_t at, std::size_t length = 4) {
  if (data.size() - at < length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t c = data[at + i];
    if (!IsUpper(c) && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Where a frame of a plausible size ends: the end of the frames, the padding or another frame.
bool LandsWell(std::span<const std::uint8_t> data, std::uint64_t next) {
  if (next == data.size()) return true;
  if (next > data.size()) return false;
  return data[next] == 0 || IsFrameId(data, std::size_t(next));
}

// Version 2.4 sizes are synchsafe, but some writers put plain 32-bit sizes there: the plain
// reading is taken when only it leads to the next frame or the end of the tag.
std::uint64_t FrameSize24(std::span<const std::uint8_t> data, std::size_t frame) {
  const std::uint8_t* field = &data[frame + 4];
  const std::uint32_t plain = BigEndian32(field);
  if (!IsSynchsafe(field)) return plain;
  const std::uint32_t safe = Synchsafe32(field);
  const std::uint64_t body = frame + 10;
  if (safe == plain || LandsWell(data, body + safe) || !LandsWell(data, body + plain)) return safe;
  return plain;
}

// The length of the extended header at the start of `data`; nullopt when it does not fit.
std::optional<std::size_t> ExtendedHeaderLength(const TTagHeader& header, std::span<const std::uint8_t> data) {
  if (data.size() < 4) return {};
  // Some writers set the flag without writing the header: the frames start right away.
  if (IsFrameId(data, 0)) return 0;
  std::uint64_t length = 0;
  if (header.Major == 4) {
    if (!IsSynchsafe(data.data())) return {};
    length = Synchsafe32(data.data());   // counts itself
    if (length < 6) return {};
  } else {
    length = 4 + std::uint64_t(BigEndian32(data.data()));   // counts what follows the size
  }
  if (length > data.size()) return {};
  return std::size_t(length);
}

}  // namespace

std::optional<TBytes> FrameContent(const TTagHeader& header, const TStoredFrame& frame) {
  if (header.Major == 2) return frame.Data;
  const std::uint8_t format = std::uint8_t(frame.Flags);
  std::size_t prefix = 0;
  bool unsynchronised = false;
  if (header.Major == 3) {
    if (format & 0xC0) return {};   // compressed or encrypted
    if (format & 0x20) prefix += 1;   // group identifier
  } else {
    if (format & 0x0C) return {};   // compressed or encrypted
    if (format & 0x40) prefix += 1;   // group identifier
    if (format & 0x01) prefix += 4;   // data length indicator
    unsynchronised = (format & 0x02) || header.Unsynchronised();
  }
  if (prefix > frame.Data.size()) return {};
  const std::span<const std::uint8_t> data = std::span(frame.Data).subspan(prefix);
  if (!unsynchronised) return TBytes(data.begin(), data.end());
  return RemoveUnsynchronisation(data);
}

TFrameList ListFrames(const TTagHeader& header, std::span<const std::uint8_t> body) {
  TFrameList list;
  if (header.Compressed()) {
    list.Whole = false;
    return list;
  }
  // Up to version 2.3 unsynchronisation covers the whole tag, frame headers included.
  TBytes whole;
  std::span<const std::uint8_t> data = body;
  if (header.Major < 4 && header.Unsynchronised()) {
    whole = RemoveUnsynchronisation(body);
    data = whole;
  }
  std::size_t pos = 0;
  if (header.HasExtendedHeader()) {
    const std::optional<std::size_t> length = ExtendedHeaderLength(header, data);
    if (!length) {
      list.Whole = false;
      return list;
    }
    pos = *length;
  }
  const std::size_t headerLength = header.Major == 2 ? 6 : 10;
  const std::size_t idLength = header.Major == 2 ? 3 : 4;
  while (pos < data.size()) {
    // Padding ends the list, and so do bytes that name no frame: a frame is only what the
    // size readings above would land on, so that a tag written anew reads back the same.
    if (data.size() - pos < headerLength || !IsFrameId(data, pos, idLength)) break;
    const std::size_t bodyStart = pos + headerLength;
    const std::uint64_t size = header.Major == 2   ? BigEndian24(&data[pos + 3])
                               : header.Major == 3 ? BigEndian32(&data[pos + 4])
                                                   : FrameSize24(data, pos);
    if (size > data.size() - bodyStart) break;   // a frame larger than the tag
    TStoredFrame frame;
    frame.Id.assign(reinterpret_cast<const char*>(&data[pos]), idLength);
    if (header.Major > 2) frame.Flags = std::uint16_t(data[pos + 8] << 8 | data[pos + 9]);
    frame.Data.assign(data.begin() + std::ptrdiff_t(bodyStart), data.begin() + std::ptrdiff_t(bodyStart + size));
    list.Frames.push_back(std::move(frame));
    pos = bodyStart + std::size_t(size);
  }
  for (; pos < data.size(); ++pos)
    if (data[pos] != 0) list.Whole = false;
  return list;
}

void ReadFrames(const TTagHeader& header, std::span<const std::uint8_t> body, const TFrameVisitor& apply) {
  for (const TStoredFrame& frame : ListFrames(header, body).Frames) {
    if (frame.Data.empty()) continue;
    if (const std::optional<TBytes> content = FrameContent(header, frame)) apply(frame.Id, *content);
  }
}

namespace {

enum TEncoding : std::uint8_t { enLatin1 = 0, enUtf16 = 1, enUtf16BE = 2, enUtf8 = 3 };

// 8-bit text up to its first NUL; `end` receives the place after the NUL (or the size).
std::string_view NarrowUntilNul(std::span<const std::uint8_t> text, std::size_t* end = nullptr) {
  std::size_t n = 0;
  while (n < text.size() && text[n] != 0) ++n;
  if (end) *end = n < text.size() ? n + 1 : n;
  return {reinterpret_cast<const char*>(text.data()), n};
}

// UTF-16 up to its first NUL character. Without a byte-order mark, `bigEndian` decides.
std::u16string Utf16UntilNul(std::span<const std::uint8_t> text, bool bigEndian, bool markAllowed,
                             std::size_t* end = nullptr) {
  std::size_t i = 0;
  if (markAllowed && text.size() >= 2) {
    if (text[0] == 0xFF && text[1] == 0xFE) {
      bigEndian = false;
      i = 2;
    } else if (text[0] == 0xFE && text[1] == 0xFF) {
      bigEndian = true;
      i = 2;
    }
  }
  std::u16string wide;
  for (; i + 1 < text.size(); i += 2) {
    const char16_t c = bigEndian ? char16_t(text[i] << 8 | text[i + 1]) : char16_t(text[i] | text[i + 1] << 8);
    if (c == 0) {
      i += 2;
      break;
    }
    wide.push_back(c);
  }
  if (end) *end = i < text.size() ? i : text.size();
  return wide;
}

}  // namespace

TTagValueInfo DecodeText(std::uint8_t encoding, std::span<const std::uint8_t> text, std::size_t* end) {
  switch (encoding) {
    case enLatin1: return TTagValueInfo::Text(std::string(NarrowUntilNul(text, end)));
    case enUtf16: return TTagValueInfo::WideText(Utf16UntilNul(text, false, true, end));
    case enUtf16BE: return TTagValueInfo::WideText(Utf16UntilNul(text, true, false, end));
    case enUtf8: return TTagValueInfo::WideText(Utf8ToWide(NarrowUntilNul(text, end)));
    default: return {};
  }
}

namespace {

// True when the text of `encoding` at the start of `text` has its terminator.
bool Terminated(std::uint8_t encoding, std::span<const std::uint8_t> text) {
  const std::size_t step = encoding == enUtf16 || encoding == enUtf16BE ? 2 : 1;
  for (std::size_t i = 0; i + step <= text.size(); i += step)
    if (text[i] == 0 && (step == 1 || text[i + 1] == 0)) return true;
  return false;
}

}  // namespace

TTagValueInfo DecodeTextFrame(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  return DecodeText(data[0], data.subspan(1), nullptr);
}

TTagValueInfo DecodeLinkFrame(std::span<const std::uint8_t> data) {
  if (data.empty() || data[0] > enUtf8) return {};
  const std::span<const std::uint8_t> rest = data.subspan(1);
  if (!Terminated(data[0], rest)) return DecodeText(data[0], rest, nullptr);
  std::size_t end = 0;
  DecodeText(data[0], rest, &end);   // the description
  return TTagValueInfo::Text(std::string(NarrowUntilNul(rest.subspan(end))));
}

TBytes BuildFrame(std::string_view id, std::span<const std::uint8_t> data) {
  TBytes frame(HeaderSize);
  for (std::size_t i = 0; i < 4 && i < id.size(); ++i) frame[i] = std::uint8_t(id[i]);
  PutSynchsafe32(&frame[4], std::uint32_t(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

TBytes BuildFrame(std::uint8_t major, const TStoredFrame& stored) {
  TBytes frame(HeaderSize);
  for (std::size_t i = 0; i < 4 && i < stored.Id.size(); ++i) frame[i] = std::uint8_t(stored.Id[i]);
  const auto size = std::uint32_t(stored.Data.size());
  if (major == 4) {
    PutSynchsafe32(&frame[4], size);
  } else {
    frame[4] = std::uint8_t(size >> 24);
    frame[5] = std::uint8_t(size >> 16);
    frame[6] = std::uint8_t(size >> 8);
    frame[7] = std::uint8_t(size);
  }
  frame[8] = std::uint8_t(stored.Flags >> 8);
  frame[9] = std::uint8_t(stored.Flags);
  frame.insert(frame.end(), stored.Data.begin(), stored.Data.end());
  return frame;
}

}  // namespace marvok::id3v2
