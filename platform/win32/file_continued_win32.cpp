#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/win32/file_failure.h"
#include "platform/win32/long_path.h"
#include "platform/win32/security_trust.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform {

using win32::FileFailure;
using win32::LongPath;

namespace {

HANDLE ToHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t FromHandle(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
const std::intptr_t kInvalid = FromHandle(INVALID_HANDLE_VALUE);

bool MoveTo(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != FALSE;
}

}  // namespace

ContinuedFile::ContinuedFile(std::intptr_t handle, std::uint64_t size, std::string path)
    : handle_(handle), size_(size), path_(std::move(path)) {}

ContinuedFile::ContinuedFile(ContinuedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalid)), size_(other.size_), path_(std::move(other.path_)) {}

ContinuedFile& ContinuedFile::operator=(ContinuedFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalid);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

ContinuedFile::~ContinuedFile() { Close(); }

void ContinuedFile::Close() noexcept {
  if (handle_ != kInvalid) ::CloseHandle(ToHandle(handle_));
  handle_ = kInvalid;
}

ContinuedFile ContinuedFile::Open(const std::string& path, std::uint64_t keep) {
  const std::wstring longPath = LongPath(path);
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then started over below: whoever
  // could plant one here must not have our bytes written through it. Readers may look meanwhile.
  // GENERIC_WRITE carries READ_CONTROL, through which the trust check reads owner and DACL.
  win32::ScopedFileHandle file(::CreateFileW(longPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::uint64_t held = 0;
  if (file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.Get(), &information)) {
      throw FileFailure("Cannot open file", path, ::GetLastError());
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      throw FileFailure("Cannot open file", path, ERROR_ACCESS_DENIED);
    }
    held = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    // A second name would let the bytes land in another file (a hard link made by someone who may
    // not write that file, but may make names here), and a part someone else could have written
    // is no part of ours: both are started over under a name of their own.
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || information.nNumberOfLinks != 1 ||
        !win32::CheckHandleTrust(file.Get()).IsTrusted()) {
      file.Reset();
      // Removes this name only: the link itself, or one name of a file that has others.
      if (!::DeleteFileW(longPath.c_str())) throw FileFailure("Cannot open file", path, ::GetLastError());
    }
  } else if (const DWORD error = ::GetLastError(); error != ERROR_FILE_NOT_FOUND) {
    throw FileFailure("Cannot open file", path, error);
  }
  if (!file) {
    // CREATE_NEW: whatever appeared at the path since is refused, not followed.
    file.Reset(::CreateFileW(longPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) throw FileFailure("Cannot open file", path, ::GetLastError());
    held = 0;
  }
  const std::uint64_t size = std::min(held, keep);
  if (!MoveTo(file.Get(), size) || !::SetEndOfFile(file.Get())) {
    throw FileFailure("Cannot open file", path, ::GetLastError());
  }
  return ContinuedFile(FromHandle(file.Release()), size, path);
}

void ContinuedFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD put = 0;
    if (!::WriteFile(ToHandle(handle_), bytes.data(), chunk, &put, nullptr)) {
      throw FileFailure("Cannot write file", path_, ::GetLastError());
    }
    bytes.remove_prefix(put);
    size_ += put;
  }
}

void ContinuedFile::Truncate() {
  if (!MoveTo(ToHandle(handle_), 0) || !::SetEndOfFile(ToHandle(handle_))) {
    throw FileFailure("Cannot write file", path_, ::GetLastError());
  }
  size_ = 0;
}

void ContinuedFile::Flush() {
  if (!::FlushFileBuffers(ToHandle(handle_))) throw FileFailure("Cannot write file", path_, ::GetLastError());
}

void ContinuedFile::MoveOver(const std::string& target) {
  Close();
  if (!::MoveFileExW(LongPath(path_).c_str(), LongPath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw FileFailure("Cannot create file", target, ::GetLastError());
  }
}

}  // namespace zura::platform
