#pragma once
// Text files as Windows programs write them: the encoding comes from a byte-order mark (UTF-8,
// UTF-16 little- or big-endian); without one the text is in the system's ANSI code page.

#include <string>
#include <string_view>
#include <vector>

namespace zura {

enum class TextEncoding { Ansi, Utf8WithBom, Utf16LeWithBom, Utf16BeWithBom };

struct DecodedText {
  std::string utf8;
  TextEncoding encoding = TextEncoding::Ansi;
};

// Detects the encoding from the byte-order mark and decodes the rest to UTF-8. Ill-formed UTF-8 or
// UTF-16 becomes U+FFFD rather than an error.
DecodedText DecodeText(std::string_view bytes);

// The bytes of the text in the encoding, byte-order mark first where the encoding has one.
std::string EncodeText(std::string_view utf8, TextEncoding encoding);

// Lines split at CR LF, a lone CR and a lone LF. A last line without a line break still counts; a
// final line break adds no empty line, so "" gives no line at all.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace zura
