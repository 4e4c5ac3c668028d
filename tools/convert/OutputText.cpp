/*
 * Turns names and other text into forms fit for output: JSON strings, printable names on one line
 * and pure ASCII byte escapes. The JSON writer and the UTF-8 check step through the text by the
 * length that one local decoder returns, where 0 means a malformed sequence; the other two work
 * byte by byte and reject nothing.
 */
#include "tools/convert/OutputText.h"

#include <cstdint>
#include <cstdio>

namespace marvok::convert {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for length 2 it is 0x1F, so C3 A9 gives 3, then 3
  // << 6 | 0x29 = 0xE9.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms fail here: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8SequenceAt(text, i);
    if (length == 0) {
      out += "\\ufffd";   // a byte of a name that is not UTF-8: JSON text must be
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0, length; i < text.size(); i += length)
    if ((length = Utf8SequenceAt(text, i)) == 0) return false;
  return true;
}

std::string PrintableName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      // Bytes from 0x80 up pass unchanged, so accented names stay readable and malformed UTF-8
      // stays as it was.
      out += c;
    }
  }
  return out;
}

std::string EscapedBytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      // Doubling the backslash keeps the result unambiguous: the byte 0x0A gives \x0a, while those
      // four characters in a name give \\x0a.
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

}  // namespace marvok::convert
