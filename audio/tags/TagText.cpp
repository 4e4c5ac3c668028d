#include "audio/tags/TagText.h"

namespace marvok {

std::u16string Latin1ToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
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

}  // namespace marvok
