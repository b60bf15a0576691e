/*
 * Converts between UTF-8, UTF-16 and code points, with char32_t values as the meeting point. UTF-8
 * is read by one strict decoder and written by one encoder, and the UTF-16 functions join or split
 * surrogate pairs around those two. Nothing is kept between calls, so they can come in any order.
 */
#include "platform/unicode.h"

namespace zura::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the three-byte form cannot carry a surrogate and the
  // four-byte lead cannot exceed 0xF4.
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: its top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string Utf8ToCodePoints(std::string_view utf8) {
  // Well-formed sequences only (no overlong forms, no surrogates, nothing above U+10FFFF); each
  // maximal ill-formed part becomes one U+FFFD, as Unicode recommends.
  std::u32string result;
  result.reserve(utf8.size());
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = byte(i++);
    if (lead < 0x80) {
      result += lead;
      continue;
    }
    int length = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range allowed for the second byte
    // C0 and C1 could only start overlong forms, and 80 to BF only continue a sequence, so both
    // fall to the last branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, c = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, c = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      result += kReplacement;
      continue;
    }
    bool wellFormed = true;
    for (int k = 1; k < length && wellFormed; ++k) {
      // A byte that does not fit is not consumed but read again as a lead: E2 41 gives U+FFFD and
      // then "A".
      const bool inRange = i < utf8.size() && (k == 1 ? byte(i) >= low && byte(i) <= high
                                                      : byte(i) >= 0x80 && byte(i) <= 0xBF);
      if (inRange) {
        c = (c << 6) | (byte(i++) & 0x3F);
      } else {
        wellFormed = false;
      }
    }
    result += wellFormed ? c : kReplacement;
  }
  return result;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string result;
  result.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(result, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      AppendUtf8(result, unit);  // a lone surrogate becomes U+FFFD there
    }
  }
  return result;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string result;
  result.reserve(utf8.size());
  for (const char32_t c : Utf8ToCodePoints(utf8)) {
    if (c >= 0x10000) {
      result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // Cannot be a surrogate: the decoder has already replaced those.
      result += static_cast<char16_t>(c);
    }
  }
  return result;
}

}  // namespace zura::platform
