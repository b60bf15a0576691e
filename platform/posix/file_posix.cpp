#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/posix/dos_attrib.h"
#include "platform/posix/held_files.h"
#include "platform/posix/file_failure.h"
#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"

namespace zura::platform {

using posix::FileFailure;
using posix::ToNativePath;

namespace {

// The DOS bits that a Unix file system has no place for but user.DOSATTRIB.
constexpr std::uint32_t kXattrBits = kAttributeHidden | kAttributeSystem;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

int ToFd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

// ---- ReadOnlyFile

ReadOnlyFile::ReadOnlyFile(std::intptr_t handle, std::uint64_t size, std::string path)
    : handle_(handle), size_(size), path_(std::move(path)) {}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() { Close(); }

void ReadOnlyFile::Close() noexcept {
  if (handle_ >= 0) {
    posix::ReleaseHeldFile(ToFd(handle_));
    ::close(ToFd(handle_));
  }
  handle_ = -1;
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) { return OpenFile(path, true); }

std::optional<ReadOnlyFile> ReadOnlyFile::OpenNotFollowingLinks(const std::string& path) {
  return OpenFile(path, false);
}

std::optional<ReadOnlyFile> ReadOnlyFile::OpenFile(const std::string& path, bool followLinks) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is refused below.
  const int extraFlags = followLinks ? 0 : O_NOFOLLOW | O_NONBLOCK;
  const int fd = ::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    throw FileFailure("Cannot open file", path, error);
  }
  ReadOnlyFile file(fd, 0, path);
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw FileFailure("Cannot open file", path, errno);
  if (!S_ISREG(status.st_mode)) throw FileFailure("Cannot open file", path, EISDIR);
  if ((extraFlags & O_NONBLOCK) != 0 && ::fcntl(fd, F_SETFL, 0) != 0)
    throw FileFailure("Cannot open file", path, errno);
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  posix::HoldFile(fd);
  // The archive is read front to back in large pieces, with a few jumps to the directory.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

ReadOnlyFile ReadOnlyFile::OpenExisting(const std::string& path) {
  std::optional<ReadOnlyFile> file = Open(path);
  if (!file) throw FileFailure("Cannot open file", path, ENOENT);
  return std::move(*file);
}

size_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, size_t size) const {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(ToFd(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileFailure("Cannot read file", path_, errno);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// ---- NewFile

NewFile::NewFile(std::intptr_t handle) : handle_(handle) {}

NewFile::NewFile(NewFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

NewFile::~NewFile() { Close(); }

std::optional<NewFile> NewFile::Create(const std::string& path) {
  // O_EXCL also refuses a symbolic link at the path, dangling or not.
  const int fd = ::open(ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::nullopt;
  return NewFile(fd);
}

bool NewFile::Write(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(ToFd(handle_), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool NewFile::SetLastWriteTime(const LocalDateTime& time) {
  std::tm local{};
  local.tm_year = time.year - 1900;
  local.tm_mon = time.month - 1;
  local.tm_mday = time.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  local.tm_isdst = -1;  // whatever daylight saving time says for that date
  const std::time_t seconds = std::mktime(&local);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(ToFd(handle_), times) == 0;
}

bool NewFile::SetLastWriteTime(std::chrono::system_clock::time_point time) {
  const auto sinceEpoch = std::chrono::floor<std::chrono::nanoseconds>(time.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const struct timespec times[2] = {
      {0, UTIME_OMIT}, {static_cast<time_t>(seconds.count()), static_cast<long>((sinceEpoch - seconds).count())}};
  return ::futimens(ToFd(handle_), times) == 0;
}

bool NewFile::SetAttributes(std::uint32_t attributes) {
  bool ok = true;
  // A new file carries no DOS attribute and is writable, so only what differs is set.
  if ((attributes & kXattrBits) != 0) {
    const std::string text = posix::FormatDosAttrib(attributes & kXattrBits);
    ok = ::fsetxattr(ToFd(handle_), posix::kDosAttribName, text.data(), text.size(), 0) == 0;
  }
  if ((attributes & kAttributeReadOnly) != 0) {
    struct stat status {};
    ok =
        ::fstat(ToFd(handle_), &status) == 0 && ::fchmod(ToFd(handle_), status.st_mode & ~kAnyWrite & 07777) == 0 && ok;
  }
  return ok;
}

bool NewFile::Flush() { return ::sync_file_range(ToFd(handle_), 0, 0, SYNC_FILE_RANGE_WRITE) == 0; }

bool CommitToDisk(const std::string& folder) {
  const int fd =
      ::open(ToNativePath(std::string(WithoutTrailingBackslashes(folder))).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::syncfs(fd) == 0;
  ::close(fd);
  return flushed;
}

bool AppendDurably(const std::string& path, std::string_view bytes) {
  posix::UniqueFd file(::open(ToNativePath(path).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsValid()) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = ::write(file.Get(), bytes.data(), bytes.size());
    ok = written > 0;
    if (ok) bytes.remove_prefix(static_cast<size_t>(written));
  }
  ok = ok && ::fsync(file.Get()) == 0;
  return file.Reset() == 0 && ok;
}

bool TruncateDurably(const std::string& path, std::uint64_t size) {
  posix::UniqueFd file(::open(ToNativePath(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.IsValid()) return false;
  struct stat status {};
  const bool ok = ::fstat(file.Get(), &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= size &&
                  ::ftruncate(file.Get(), static_cast<off_t>(size)) == 0 && ::fsync(file.Get()) == 0;
  return file.Reset() == 0 && ok;
}

bool NewFile::Close() {
  if (handle_ < 0) return true;
  const int result = ::close(ToFd(std::exchange(handle_, -1)));
  return result == 0;
}

}  // namespace zura::platform
