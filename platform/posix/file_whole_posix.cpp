#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"
#include "platform/posix/file_failure.h"
#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"

namespace zura::platform {

using posix::FileFailure;
using posix::UniqueFd;

namespace {

std::string ReadToEnd(int fd, const std::string& path) {
  std::string content;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileFailure("Cannot read file", path, errno);
    if (got == 0) return content;
    content.append(block, static_cast<size_t>(got));
  }
}

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const UniqueFd fd(::open(posix::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw FileFailure("Cannot open file", path, errno);
  }
  return ReadToEnd(fd.Get(), path);
}

std::optional<std::string> ReadWholeFileDenyingWriters(const std::string& path) {
  const std::string nativePath = posix::ToNativePath(path);
  struct stat info {};
  if (::stat(nativePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  const UniqueFd fd(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) throw FileFailure("Cannot open file", path, errno);
  // Released with the descriptor.
  if (::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0) throw FileFailure("Cannot open file", path, errno);
  return ReadToEnd(fd.Get(), path);
}

FileWriterHold::FileWriterHold(const std::string& path) {
  UniqueFd fd(::open(posix::ToNativePath(path).c_str(), O_WRONLY | O_CLOEXEC));
  if (fd.IsValid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) handle_ = fd.Release();
}

FileWriterHold::~FileWriterHold() {
  if (Holding()) ::close(static_cast<int>(handle_));
}

}  // namespace zura::platform
