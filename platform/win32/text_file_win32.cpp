#include <windows.h>

#include <stdexcept>

#include "platform/text_file.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace {

std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return win32::Narrow(text);
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& path, DWORD error) {
  throw std::runtime_error(std::string(what) + " \"" + path + "\". " + SystemMessage(error));
}

}  // namespace

std::optional<std::string> ReadWholeFileDenyingWriters(const std::string& path) {
  const std::wstring widePath = win32::Widen(path);
  const DWORD attributes = ::GetFileAttributesW(widePath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;

  win32::ScopedFileHandle file(::CreateFileW(widePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) RaiseFileError("Cannot open file", path, ::GetLastError());

  std::string bytes;
  char block[64 * 1024];
  for (;;) {
    DWORD received = 0;
    if (!::ReadFile(file.Get(), block, sizeof block, &received, nullptr)) {
      RaiseFileError("Cannot read file", path, ::GetLastError());
    }
    if (received == 0) return bytes;
    bytes.append(block, received);
  }
}

FileWriterHold::FileWriterHold(const std::string& path) {
  HANDLE file = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(file);
}

FileWriterHold::~FileWriterHold() {
  if (Holding()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace zura::platform
