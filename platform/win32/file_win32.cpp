#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

using win32::Narrow;
using win32::Widen;

namespace {

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kInvalid = FromHandle(INVALID_HANDLE_VALUE);

// The system's text for an error code, without the closing period and line break, so it can be
// placed inside a sentence.
std::string Reason(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length > 0 ? std::wstring(buffer, length) : L"System error " + std::to_wstring(error);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() <= L' ' || text.back() == L'.')) text.pop_back();
  return Narrow(text);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void StripTrailingSeparators(std::wstring& path) {
  // "C:\" keeps its separator: it names the root, "C:" the drive's current folder.
  while (path.size() > 1 && path.back() == L'\\' && !(path.size() == 3 && path[1] == L':')) path.pop_back();
}

}  // namespace

// ---- ReadOnlyFile

ReadOnlyFile::ReadOnlyFile(std::intptr_t handle, std::uint64_t size, std::string path)
    : handle_(handle), size_(size), path_(std::move(path)) {}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), size_(other.size_), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

void ReadOnlyFile::Close() noexcept {
  if (handle_ != kInvalid) ::CloseHandle(ToHandle(handle_));
  handle_ = kInvalid;
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FileError("Cannot open file \"" + path + "\". " + Reason(error));
  }
  ReadOnlyFile file(FromHandle(handle), 0, path);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) throw FileError("Cannot open file \"" + path + "\". " + Reason(::GetLastError()));
  file.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

size_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, size_t size) const {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const std::uint64_t position = offset + done;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD got = 0;
    if (!::ReadFile(ToHandle(handle_), bytes + done, wanted, &got, &at)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw FileError("Read error on \"" + path_ + "\". " + Reason(error));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

// ---- NewFile

NewFile::NewFile(std::intptr_t handle) : handle_(handle) {}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, kInvalid)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
  }
  return *this;
}

NewFile::~NewFile() { Close(); }

std::optional<NewFile> NewFile::Create(const std::string& path) {
  // CREATE_NEW fails on anything already at the path, a link included, so none is followed.
  HANDLE handle = ::CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  return NewFile(FromHandle(handle));
}

bool NewFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(ToHandle(handle_), bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

bool NewFile::SetLastWriteTime(const LocalDateTime& time) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(time.year);
  local.wMonth = static_cast<WORD>(time.month);
  local.wDay = static_cast<WORD>(time.day);
  local.wHour = static_cast<WORD>(time.hour);
  local.wMinute = static_cast<WORD>(time.minute);
  local.wSecond = static_cast<WORD>(time.second);
  SYSTEMTIME universal{};
  FILETIME fileTime{};
  // Daylight saving time as it was on that date, not as it is today.
  if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &universal) ||
      !::SystemTimeToFileTime(&universal, &fileTime)) {
    return false;
  }
  FILE_BASIC_INFO info{};  // zero times and attributes are left as they are
  info.LastWriteTime.LowPart = fileTime.dwLowDateTime;
  info.LastWriteTime.HighPart = static_cast<LONG>(fileTime.dwHighDateTime);
  return ::SetFileInformationByHandle(ToHandle(handle_), FileBasicInfo, &info, sizeof(info)) != FALSE;
}

bool NewFile::SetAttributes(std::uint32_t attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(ToHandle(handle_), FileBasicInfo, &info, sizeof(info)) != FALSE;
}

bool NewFile::Close() {
  if (handle_ == kInvalid) return true;
  return ::CloseHandle(ToHandle(std::exchange(handle_, kInvalid))) != FALSE;
}

// ---- paths

bool MakeFolders(const std::string& path) {
  std::wstring wide = Widen(path);
  StripTrailingSeparators(wide);
  if (wide.empty()) return false;

  // Walk up to the first folder that exists, then create the missing ones downwards. Mostly the
  // folder itself exists, and that one look is all it costs.
  std::vector<std::wstring> missing;
  std::wstring current = wide;
  for (;;) {
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
      if (missing.empty()) return true;
      break;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    missing.push_back(current);
    const size_t separator = current.find_last_of(L'\\');
    if (separator == std::wstring::npos || separator == 0) break;
    current.resize(separator);
    StripTrailingSeparators(current);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!::CreateDirectoryW(it->c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return IsFolder(wide);
}

bool RemoveFileForced(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  return ::DeleteFileW(wide.c_str()) != FALSE;
}

bool RenameFileReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::optional<std::uint32_t> ReadFileAttributes(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

bool WriteFileAttributes(const std::string& path, std::uint32_t attributes) {
  return ::SetFileAttributesW(Widen(path).c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != FALSE;
}

}  // namespace zura::platform
