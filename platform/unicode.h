#pragma once
// UTF-8, UTF-16 and code points. Ill-formed input becomes U+FFFD, never an error: text from files
// and archives is shown, not trusted.

#include <string>
#include <string_view>

namespace zura::platform {

void AppendUtf8(std::string& out, char32_t codePoint);
std::u32string Utf8ToCodePoints(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string Utf8ToUtf16(std::string_view utf8);

}  // namespace zura::platform
