#include "util/text_encoding.h"

#include "platform/codepage.h"
#include "platform/unicode.h"

namespace zura {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

std::u16string Utf16Units(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
  }
  // An odd last byte is half a character: it cannot be shown as anything but a replacement.
  if (bytes.size() % 2 != 0) units += u'\uFFFD';
  return units;
}

std::string Utf16Bytes(std::string_view utf8, bool bigEndian) {
  std::string bytes;
  for (const char16_t unit : platform::Utf8ToUtf16(utf8)) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

std::string WellFormedUtf8(std::string_view utf8) {
  std::string result;
  result.reserve(utf8.size());
  for (const char32_t c : platform::Utf8ToCodePoints(utf8)) platform::AppendUtf8(result, c);
  return result;
}

}  // namespace

DecodedText DecodeText(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Bom)) {
    return {WellFormedUtf8(bytes.substr(kUtf8Bom.size())), TextEncoding::Utf8WithBom};
  }
  if (bytes.starts_with(kUtf16LeBom)) {
    return {platform::Utf16ToUtf8(Utf16Units(bytes.substr(2), false)), TextEncoding::Utf16LeWithBom};
  }
  if (bytes.starts_with(kUtf16BeBom)) {
    return {platform::Utf16ToUtf8(Utf16Units(bytes.substr(2), true)), TextEncoding::Utf16BeWithBom};
  }
  return {platform::AnsiToUtf8(bytes), TextEncoding::Ansi};
}

std::string EncodeText(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8WithBom: return std::string(kUtf8Bom) + WellFormedUtf8(utf8);
    case TextEncoding::Utf16LeWithBom: return std::string(kUtf16LeBom) + Utf16Bytes(utf8, false);
    case TextEncoding::Utf16BeWithBom: return std::string(kUtf16BeBom) + Utf16Bytes(utf8, true);
    case TextEncoding::Ansi: break;
  }
  return platform::Utf8ToAnsi(utf8);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace zura
