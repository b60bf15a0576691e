#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/lock_file.h"
#include "platform/posix/native_path.h"

// flock: released by the kernel when the last descriptor closes, so also when the holder is
// killed. The holder removes the file before it lets go; whoever opened the old file meanwhile
// finds, once it holds the lock, that the name points elsewhere and starts over.

namespace zura::platform {

namespace {

bool StillNamedBy(int fd, const std::string& nativePath) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(nativePath.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

std::optional<LockFile> LockFile::TryTake(const std::string& path) {
  const std::string nativePath = posix::ToNativePath(path);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(nativePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (StillNamedBy(fd, nativePath)) return LockFile(fd, path);
    ::close(fd);
  }
  return std::nullopt;
}


void LockFile::Release() noexcept {
  if (handle_ == kNoHandle) return;
  ::unlink(posix::ToNativePath(path_).c_str());
  ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

}  // namespace zura::platform
