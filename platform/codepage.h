#pragma once
// The system's legacy code pages: the ANSI code page of text files without a byte-order mark, and
// the OEM code page of ZIP entry names without the UTF-8 flag. On Windows these are the system's
// own (CP_ACP, CP_OEMCP); natively they are Windows-1252 and code page 437.

#include <string>
#include <string_view>

namespace zura::platform {

std::string AnsiToUtf8(std::string_view ansi);
// Characters the ANSI code page cannot hold become "?".
std::string Utf8ToAnsi(std::string_view utf8);
std::string OemToUtf8(std::string_view oem);

}  // namespace zura::platform
