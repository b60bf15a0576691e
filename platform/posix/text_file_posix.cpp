#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/posix/native_path.h"
#include "platform/text_file.h"

namespace zura::platform {

namespace {

[[noreturn]] void RaiseFileError(const char* what, const std::string& path, int error) {
  throw std::runtime_error(std::string(what) + " \"" + path + "\". " + std::strerror(error) + ".");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> ReadWholeFileDenyingWriters(const std::string& path) {
  const std::string nativePath = posix::ToNativePath(path);
  struct stat info {};
  if (::stat(nativePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;

  FileDescriptor file(::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) RaiseFileError("Cannot open file", path, errno);
  // Released with the descriptor.
  if (::flock(file.Get(), LOCK_SH | LOCK_NB) != 0) RaiseFileError("Cannot open file", path, errno);

  std::string bytes;
  char block[64 * 1024];
  for (;;) {
    const ssize_t received = ::read(file.Get(), block, sizeof block);
    if (received < 0) {
      if (errno == EINTR) continue;
      RaiseFileError("Cannot read file", path, errno);
    }
    if (received == 0) return bytes;
    bytes.append(block, static_cast<size_t>(received));
  }
}

FileWriterHold::FileWriterHold(const std::string& path) {
  const int fd = ::open(posix::ToNativePath(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

FileWriterHold::~FileWriterHold() {
  if (Holding()) ::close(static_cast<int>(handle_));
}

}  // namespace zura::platform
