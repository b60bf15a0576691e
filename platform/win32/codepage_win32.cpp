#include <windows.h>

#include "platform/codepage.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace {

std::string CodePageToUtf8(std::string_view bytes, UINT codePage) {
  if (bytes.empty()) return {};
  const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return win32::Narrow(wide);
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) { return CodePageToUtf8(ansi, CP_ACP); }

std::string OemToUtf8(std::string_view oem) { return CodePageToUtf8(oem, CP_OEMCP); }

std::string Utf8ToAnsi(std::string_view utf8) {
  const std::wstring wide = win32::Widen(utf8);
  if (wide.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, "?",
                                           nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), length, "?", nullptr);
  return ansi;
}

}  // namespace zura::platform
