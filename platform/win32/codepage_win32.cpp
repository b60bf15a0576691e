/*
 * Converts text between the system's ANSI or OEM code page and UTF-8. Each conversion passes
 * through UTF-16, the form Windows translates code pages to and from.
 */
#include <windows.h>

#include "platform/codepage.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  // The system call treats a length of 0 as an error.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  // The first call measures, the second fills. With an explicit length no terminator is counted or
  // written.
  const int length = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) { return win32::Narrow(ToWide(CP_ACP, ansi)); }

std::string Utf8ToAnsi(std::string_view utf8) {
  const std::wstring wide = win32::Widen(utf8);
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Characters the code page lacks become "?", not a similar-looking letter.
  const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, "?", nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), size, ansi.data(), length, "?", nullptr);
  return ansi;
}

std::string OemToUtf8(std::string_view oem) { return win32::Narrow(ToWide(CP_OEMCP, oem)); }

}  // namespace zura::platform
