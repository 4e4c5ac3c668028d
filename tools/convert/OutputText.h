#pragma once
#include <string>

namespace marvok::convert {

// Text for JSON: quotes, backslashes and control characters escaped, UTF-8 passed as it is,
// any byte that is not part of well-formed UTF-8 (a file name may hold one) as U+FFFD.
std::string JsonString(const std::string& text);

// Whether `text` is well-formed UTF-8 throughout, so that JsonString keeps every byte of it.
bool IsUtf8(const std::string& text);

// A file name for a line of text: control characters as C escapes (\n, \t, \x1b) and the
// backslash doubled, so a name can neither break a line nor move the cursor.
std::string PrintableName(const std::string& name);

// Every byte of `text` recoverable in plain ASCII: printable ASCII as it is, the backslash
// doubled, any other byte as \xNN (for names that are not UTF-8).
std::string EscapedBytes(const std::string& text);

}  // namespace marvok::convert
