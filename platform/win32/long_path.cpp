/*
 * Widens a path and, from 248 characters on as given, puts a full drive or network path into the
 * prefixed form, which must be normalised first because the system then takes it literally.
 */
#include "platform/win32/long_path.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace zura::platform::win32 {

namespace {

// CreateDirectoryW's limit: a folder must leave room for an 8.3 name below it.
constexpr size_t kClassicFolderLimit = MAX_PATH - 12;
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUncPrefix = L"\\\\?\\UNC\\";

bool IsDrivePath(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

bool IsUncPath(std::wstring_view path) {
  return path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/') &&
         path[2] != L'?' && path[2] != L'.';
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // Success returns the length without the NUL, so it is below needed; a larger value means the
  // result no longer fitted.
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  return full;
}

}  // namespace

std::wstring LongPath(std::string_view utf8Path) {
  std::wstring path = Widen(utf8Path);
  if (path.size() < kClassicFolderLimit) return path;
  if (IsDrivePath(path)) return std::wstring(kLongPrefix) + FullPath(path);
  if (IsUncPath(path)) {
    const std::wstring full = FullPath(path);
    // Drops the two leading backslashes, which the prefix replaces: \\server\share becomes
    // \\?\UNC\server\share.
    return std::wstring(kLongUncPrefix) + full.substr(2);
  }
  // Already in the long form, a device path, or relative: nothing to add.
  return path;
}

// MAX_PATH counts the terminating NUL, so 259 characters is the longest that passes.
bool ShellCanTake(const std::wstring& path) { return path.size() < MAX_PATH; }

}  // namespace zura::platform::win32
