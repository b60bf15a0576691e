#include "platform/win32/file_failure.h"

#include "platform/win32/wide_text.h"

namespace zura::platform::win32 {

std::string SystemReason(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : L"System error " + std::to_wstring(error);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

FileError FileFailure(const char* what, const std::string& path, DWORD error) {
  return FileError(std::string(what) + " \"" + path + "\". " + SystemReason(error));
}

}  // namespace zura::platform::win32
