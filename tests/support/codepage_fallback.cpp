// Test programs only, while the product's code-page conversion is not in the build: ISO-8859-1 in
// place of the ANSI code page, which is enough for the ASCII and UTF text the tests here use.
// tests/CMakeLists.txt adds this file only when the platform layer has no code-page source.

#include "platform/codepage.h"

namespace zura::platform {

namespace {

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) { return Latin1ToUtf8(ansi); }
std::string OemToUtf8(std::string_view oem) { return Latin1ToUtf8(oem); }

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {
      out += utf8[i];
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < utf8.size()) {
      out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += '?';
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

}  // namespace zura::platform
