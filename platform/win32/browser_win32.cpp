#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/browser.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

bool OpenInBrowser(const std::string& url) {
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", win32::Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace zura::platform
