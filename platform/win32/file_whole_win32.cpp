#include <windows.h>

#include "platform/file.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

using win32::FileFailure;
using win32::LongPath;
using win32::ScopedFileHandle;

namespace {

std::string ReadToEnd(HANDLE file, const std::string& path) {
  std::string content;
  char block[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, block, sizeof block, &got, nullptr))
      throw FileFailure("Cannot read file", path, ::GetLastError());
    if (got == 0) return content;
    content.append(block, got);
  }
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const ScopedFileHandle file(::CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FileFailure("Cannot open file", path, error);
  }
  return ReadToEnd(file.Get(), path);
}

std::optional<std::string> ReadWholeFileDenyingWriters(const std::string& path) {
  const std::wstring widePath = LongPath(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;

  const ScopedFileHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) throw FileFailure("Cannot open file", path, ::GetLastError());
  return ReadToEnd(file.Get(), path);
}

FileWriterHold::FileWriterHold(const std::string& path) {
  HANDLE file = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileWriterHold::~FileWriterHold() {
  if (Holding()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zura::platform
