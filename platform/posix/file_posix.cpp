#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/posix/native_path.h"

namespace zura::platform {

using posix::ToNativePath;

namespace {

// Where Wine keeps the DOS attributes that POSIX has no bit for: the text "0x" + hex digits.
constexpr const char* kDosAttributeName = "user.DOSATTRIB";
constexpr std::uint32_t kXattrBits = file_attribute::kHidden | file_attribute::kSystem;
constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

std::string Reason(int error) {
  std::string text = std::strerror(error);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

int ToFd(std::intptr_t handle) { return static_cast<int>(handle); }

std::string DosAttributeText(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(bits));
  return text;
}

std::uint32_t ParseDosAttributeText(const char* text, ssize_t length) {
  if (length <= 0) return 0;
  const std::string value(text, static_cast<size_t>(length));
  return static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
}

bool IsFolder(const std::string& nativePath) {
  struct stat status{};
  return ::stat(nativePath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

void StripTrailingSlashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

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
  if (handle_ >= 0) ::close(ToFd(handle_));
  handle_ = -1;
}

std::optional<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
  const int fd = ::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    throw FileError("Cannot open file \"" + path + "\". " + Reason(error));
  }
  ReadOnlyFile file(fd, 0, path);
  struct stat status{};
  if (::fstat(fd, &status) != 0) throw FileError("Cannot open file \"" + path + "\". " + Reason(errno));
  if (!S_ISREG(status.st_mode)) throw FileError("Cannot open file \"" + path + "\". " + Reason(EISDIR));
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  // The archive is read front to back in large pieces, with a few jumps to the directory.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return file;
}

size_t ReadOnlyFile::ReadAt(std::uint64_t offset, void* buffer, size_t size) const {
  auto* bytes = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(ToFd(handle_), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError("Read error on \"" + path_ + "\". " + Reason(errno));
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

bool NewFile::SetAttributes(std::uint32_t attributes) {
  bool ok = true;
  // A new file carries no DOS attribute and is writable, so only what differs is set.
  if ((attributes & kXattrBits) != 0) {
    const std::string text = DosAttributeText(attributes & kXattrBits);
    ok = ::fsetxattr(ToFd(handle_), kDosAttributeName, text.data(), text.size(), 0) == 0;
  }
  if ((attributes & file_attribute::kReadOnly) != 0) {
    struct stat status{};
    ok = ::fstat(ToFd(handle_), &status) == 0 && ::fchmod(ToFd(handle_), status.st_mode & ~kAnyWrite & 07777) == 0 && ok;
  }
  return ok;
}

bool NewFile::Close() {
  if (handle_ < 0) return true;
  const int result = ::close(ToFd(std::exchange(handle_, -1)));
  return result == 0;
}

// ---- paths

bool MakeFolders(const std::string& path) {
  std::string native = ToNativePath(path);
  StripTrailingSlashes(native);
  if (native.empty()) return false;

  // Walk up to the first folder that exists, then create the missing ones downwards. Mostly the
  // folder itself exists, and that one look is all it costs.
  std::vector<std::string> missing;
  std::string current = native;
  for (;;) {
    struct stat status{};
    if (::stat(current.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return false;
      if (missing.empty()) return true;
      break;
    }
    if (errno != ENOENT) return false;
    missing.push_back(current);
    const size_t slash = current.find_last_of('/');
    if (slash == std::string::npos || slash == 0) break;
    current.resize(slash);
    StripTrailingSlashes(current);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return IsFolder(native);
}

bool RemoveFileForced(const std::string& path) {
  const std::string native = ToNativePath(path);
  struct stat status{};
  if (::lstat(native.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  // Deleting needs no write bit on the file itself; its attributes go with it.
  return ::unlink(native.c_str()) == 0;
}

bool RenameFileReplacing(const std::string& from, const std::string& to) {
  return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

std::optional<std::uint32_t> ReadFileAttributes(const std::string& path) {
  const std::string native = ToNativePath(path);
  struct stat status{};
  if (::stat(native.c_str(), &status) != 0) return std::nullopt;
  char text[32];
  const ssize_t length = ::getxattr(native.c_str(), kDosAttributeName, text, sizeof(text));
  const std::uint32_t stored = ParseDosAttributeText(text, length) & kXattrBits;
  if (S_ISDIR(status.st_mode)) return file_attribute::kDirectory | stored;
  std::uint32_t attributes = file_attribute::kArchive | stored;
  if ((status.st_mode & kAnyWrite) == 0) attributes |= file_attribute::kReadOnly;
  return attributes;
}

bool WriteFileAttributes(const std::string& path, std::uint32_t attributes) {
  const std::string native = ToNativePath(path);
  struct stat status{};
  if (::stat(native.c_str(), &status) != 0) return false;
  mode_t mode = status.st_mode & 07777;
  mode = (attributes & file_attribute::kReadOnly) != 0 ? (mode & ~kAnyWrite) : (mode | S_IWUSR);
  bool ok = ::chmod(native.c_str(), mode) == 0;
  if ((attributes & kXattrBits) != 0) {
    const std::string text = DosAttributeText(attributes & kXattrBits);
    ok = ::setxattr(native.c_str(), kDosAttributeName, text.data(), text.size(), 0) == 0 && ok;
  } else if (::removexattr(native.c_str(), kDosAttributeName) != 0 && errno != ENODATA) {
    ok = false;
  }
  return ok;
}

}  // namespace zura::platform
