#pragma once
#include <string>
#include <string_view>

namespace marvok {

// 8-bit tag text is ISO 8859-1 (the character set of ID3v1 and of ID3v2's 8-bit encoding).
// Wide characters outside it become '?'.
std::u16string Latin1ToWide(std::string_view text);
std::string WideToLatin1(std::u16string_view text);

// UTF-8 and UTF-16. Malformed sequences and unpaired surrogates become U+FFFD.
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

}  // namespace marvok
