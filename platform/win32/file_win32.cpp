#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

using win32::FileFailure;
using win32::LongPath;

namespace {

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kInvalid = FromHandle(INVALID_HANDLE_VALUE);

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

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) { return OpenFile(path, true); }

std::optional<ReadOnlyFile> ReadOnlyFile::OpenNotFollowingLinks(const std::string& path) {
  return OpenFile(path, false);
}

std::optional<ReadOnlyFile> ReadOnlyFile::OpenFile(const std::string& path, bool followLinks) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused below.
  const DWORD linkFlag = followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle = ::CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | linkFlag, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw FileFailure("Cannot open file", path, error);
  }
  ReadOnlyFile file(FromHandle(handle), 0, path);
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(handle, &information)) {
    throw FileFailure("Cannot open file", path, ::GetLastError());
  }
  // Opened by its name, a reparse point is the link itself; a followed one is the file it leads to.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | (followLinks ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
  if ((information.dwFileAttributes & refused) != 0) throw FileFailure("Cannot open file", path, ERROR_ACCESS_DENIED);
  file.size_ = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return file;
}

ReadOnlyFile ReadOnlyFile::OpenExisting(const std::string& path) {
  std::optional<ReadOnlyFile> file = Open(path);
  if (!file) throw FileFailure("Cannot open file", path, ERROR_FILE_NOT_FOUND);
  return std::move(*file);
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
      throw FileFailure("Cannot read file", path_, error);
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
  // FILE_SHARE_DELETE lets the file be renamed while this handle is open, so that it can take its
  // name before a flush batch flushes and closes it; nobody else may read or write it meanwhile.
  HANDLE handle = ::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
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

bool NewFile::SetLastWriteTime(std::chrono::system_clock::time_point time) {
  using FileTimeTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  // 1970-01-01 counted in FILETIME ticks from 1601-01-01.
  constexpr std::int64_t kUnixEpochInFileTimeTicks = 116'444'736'000'000'000;
  const std::int64_t ticks =
      std::chrono::floor<FileTimeTicks>(time.time_since_epoch()).count() + kUnixEpochInFileTimeTicks;
  if (ticks < 0) return false;
  FILE_BASIC_INFO info{};  // zero times and attributes are left as they are
  info.LastWriteTime.QuadPart = ticks;
  return ::SetFileInformationByHandle(ToHandle(handle_), FileBasicInfo, &info, sizeof(info)) != FALSE;
}

bool NewFile::SetAttributes(std::uint32_t attributes) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(ToHandle(handle_), FileBasicInfo, &info, sizeof(info)) != FALSE;
}

bool NewFile::Flush() { return ::FlushFileBuffers(ToHandle(handle_)) != FALSE; }

bool CommitToDisk(const std::string& /*folder*/) { return true; }

bool AppendDurably(const std::string& path, std::string_view bytes) {
  // Written through, and flushed: FlushFileBuffers also writes NTFS's log up to this point, so
  // every rename made before the mark is on the disk with it. A link at the path is not followed.
  win32::ScopedFileHandle file(
      ::CreateFileW(LongPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    DWORD written = 0;
    ok = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30)), &written,
                     nullptr) != FALSE &&
         written > 0;
    if (ok) bytes.remove_prefix(written);
  }
  return ok && ::FlushFileBuffers(file.Get()) != FALSE;
}

bool TruncateDurably(const std::string& path, std::uint64_t size) {
  win32::ScopedFileHandle file(::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT,
                                             nullptr));
  if (!file) return false;
  LARGE_INTEGER current{};
  if (::GetFileSizeEx(file.Get(), &current) == FALSE || static_cast<std::uint64_t>(current.QuadPart) < size) {
    return false;
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) != FALSE && ::SetEndOfFile(file.Get()) != FALSE &&
         ::FlushFileBuffers(file.Get()) != FALSE;
}

bool NewFile::Close() {
  if (handle_ == kInvalid) return true;
  return ::CloseHandle(ToHandle(std::exchange(handle_, kInvalid))) != FALSE;
}

}  // namespace zura::platform
