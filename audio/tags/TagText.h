#pragma once
#include <string>
#include <string_view>

namespace marvok {

// 8-bit tag text is ISO 8859-1 (the character set of ID3v1 and of ID3v2's 8-bit encoding).
// Wide characters outside it become '?'.
std::u16string Latin1ToWide(std::string_view text);
std::string WideToLatin1(std::u16string_view text);

}  // namespace marvok
