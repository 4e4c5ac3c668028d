/*
 * Converts tag text between UTF-16 and two 8-bit encodings, ISO 8859-1 and UTF-8. The functions
 * share no state, and bad input is replaced rather than reported, so callers get a string but no
 * sign of loss. Both UTF-8 directions work through single code points, which the two Put helpers
 * then encode; those helpers check nothing, so their callers must pass valid code points.
 */
#include "audio/tags/TagText.h"

namespace marvok {

std::u16string Latin1ToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // Without the unsigned cast, byte 0xE9 would become 0xFFE9 where char is signed.
  for (char c : text) wide.push_back(char16_t(static_cast<unsigned char>(c)));
  return wide;
}

std::string WideToLatin1(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool pair = c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                      text[i + 1] < 0xE000;
    if (pair) ++i;   // one character outside the set, one '?'
    narrow.push_back(c <= 0xFF ? char(c) : '?');
  }
  return narrow;
}

namespace {

constexpr char32_t Replacement = 0xFFFD;

void PutUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(char16_t(c));
  } else {
    c -= 0x10000;
    // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
    out.push_back(char16_t(0xD800 + (c >> 10)));
    out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
  }
}

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // C0 and C1 could start only overlong forms, and F5 upwards only values past U+10FFFF; like
    // stray continuation bytes they get length 0.
    const int length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                     : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0) {
      wide.push_back(char16_t(Replacement));
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
    int taken = 1;
    for (; taken < length && i + taken < text.size(); ++taken) {
      const auto next = static_cast<unsigned char>(text[i + taken]);
      // The offending byte is not consumed, so E2 41 yields U+FFFD and then "A".
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    static constexpr char32_t Least[5] = {0, 0, 0x80, 0x800, 0x10000};
    const bool whole = taken == length && c >= Least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    PutUtf16(wide, whole ? c : Replacement);
    i += std::size_t(taken);
  }
  return wide;
}

std::string WideToUtf8(std::u16string_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Reverses the split in PutUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = Replacement;
    }
    PutUtf8(narrow, c);
  }
  return narrow;
}

}  // namespace marvok
