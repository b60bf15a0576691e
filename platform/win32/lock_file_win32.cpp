#include <windows.h>

#include <utility>

#include "platform/lock_file.h"
#include "platform/win32/wide_text.h"

// The file is opened without sharing, so a second open fails with a sharing violation while the
// handle lives, in any session and for any user; the system closes the handle when the process
// ends and then deletes the file (delete on close), so nothing is left behind.

namespace zura::platform {

std::optional<LockFile> LockFile::TryTake(const std::string& path) {
  HANDLE handle = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return LockFile(reinterpret_cast<std::intptr_t>(handle), path);
}


void LockFile::Release() noexcept {
  if (handle_ == kNoHandle) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
}

}  // namespace zura::platform
