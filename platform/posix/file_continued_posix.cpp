#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/posix/file_failure.h"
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
  // O_NOFOLLOW: whoever could plant a link here must not have our bytes written through it.
  posix::UniqueFd fd(
      ::open(posix::ToNativePath(path).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.IsValid()) throw FileFailure("Cannot open file", path, errno);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw FileFailure("Cannot open file", path, errno);
  if (!S_ISREG(status.st_mode)) throw FileFailure("Cannot open file", path, EISDIR);
  // O_NONBLOCK only kept a FIFO planted at the path from blocking the open.
  if (::fcntl(fd.Get(), F_SETFL, 0) != 0) throw FileFailure("Cannot open file", path, errno);
  const std::uint64_t size = std::min(static_cast<std::uint64_t>(status.st_size), keep);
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
