#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/posix/file_failure.h"
#include "platform/posix/file_trust_posix.h"
#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"

namespace zura::platform {

using posix::FileFailure;

namespace {

int ToFd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

ContinuedFile::ContinuedFile(std::intptr_t handle, std::uint64_t size, std::string path)
    : handle_(handle), size_(size), path_(std::move(path)) {}

ContinuedFile::ContinuedFile(ContinuedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

ContinuedFile& ContinuedFile::operator=(ContinuedFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
    path_ = std::move(other.path_);
  }
  return *this;
}

ContinuedFile::~ContinuedFile() { Close(); }

void ContinuedFile::Close() noexcept {
  if (handle_ >= 0) ::close(ToFd(handle_));
  handle_ = -1;
}

ContinuedFile ContinuedFile::Open(const std::string& path, std::uint64_t keep) {
  const std::string nativePath = posix::ToNativePath(path);
  // O_NOFOLLOW: whoever could plant a link here must not have our bytes written through it.
  // O_NONBLOCK only keeps a FIFO planted at the path from blocking the open; it is refused below.
  posix::UniqueFd fd(::open(nativePath.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  std::uint64_t held = 0;
  if (fd.IsValid()) {
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) throw FileFailure("Cannot open file", path, errno);
    if (!S_ISREG(status.st_mode)) throw FileFailure("Cannot open file", path, EISDIR);
    held = static_cast<std::uint64_t>(status.st_size);
    // A second name would let the bytes land in another file (a hard link made by someone who may
    // not write that file, but may make names here), and a part someone else could have written
    // is no part of ours: both are started over under a name of their own.
    if (status.st_nlink != 1 || !posix::CheckOpenFileTrust(fd.Get()).IsTrusted()) fd.Reset();
    if (!fd.IsValid() && ::unlink(nativePath.c_str()) != 0) throw FileFailure("Cannot open file", path, errno);
  } else if (errno == ELOOP) {
    // A symbolic link at the path: the link goes, never what it leads to.
    if (::unlink(nativePath.c_str()) != 0) throw FileFailure("Cannot open file", path, errno);
  } else if (errno != ENOENT) {
    throw FileFailure("Cannot open file", path, errno);
  }
  if (!fd.IsValid()) {
    // O_EXCL: whatever appeared at the path since is refused, not followed. No group or other write
    // bit, whatever the umask, so the next run trusts what this one wrote.
    fd = posix::UniqueFd(::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.IsValid()) throw FileFailure("Cannot open file", path, errno);
    held = 0;
  } else if (::fcntl(fd.Get(), F_SETFL, 0) != 0) {
    throw FileFailure("Cannot open file", path, errno);
  }
  const std::uint64_t size = std::min(held, keep);
  if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0 ||
      ::lseek(fd.Get(), static_cast<off_t>(size), SEEK_SET) < 0) {
    throw FileFailure("Cannot open file", path, errno);
  }
  return ContinuedFile(fd.Release(), size, path);
}

void ContinuedFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(ToFd(handle_), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw FileFailure("Cannot write file", path_, errno);
    bytes.remove_prefix(static_cast<size_t>(put));
    size_ += static_cast<std::uint64_t>(put);
  }
}

void ContinuedFile::Truncate() {
  if (::ftruncate(ToFd(handle_), 0) != 0 || ::lseek(ToFd(handle_), 0, SEEK_SET) != 0) {
    throw FileFailure("Cannot write file", path_, errno);
  }
  size_ = 0;
}

void ContinuedFile::Flush() {
  if (::fsync(ToFd(handle_)) != 0) throw FileFailure("Cannot write file", path_, errno);
}

void ContinuedFile::MoveOver(const std::string& target) {
  const int closed = ::close(ToFd(std::exchange(handle_, -1)));
  if (closed != 0) throw FileFailure("Cannot write file", path_, errno);
  if (::rename(posix::ToNativePath(path_).c_str(), posix::ToNativePath(target).c_str()) != 0) {
    throw FileFailure("Cannot create file", target, errno);
  }
}

}  // namespace zura::platform
