#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "platform/posix/native_path.h"

namespace zura::platform {

namespace {

std::string Reason(int error) { return std::strerror(error); }

FileError Failure(const char* what, const std::string& path, int error) {
  return FileError(std::string(what) + " \"" + path + "\". " + Reason(error));
}

// Owns a file descriptor; closing it is the only cleanup.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Descriptor() { Reset(); }
  int Get() const { return fd_; }
  bool IsValid() const { return fd_ >= 0; }
  // Closes now and reports the outcome, which a write-back may only reveal at this point.
  int Reset() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof text, "%08x%04x", random(), counter++ & 0xFFFF);
  return text;
}

}  // namespace

struct ReplacingFileWriter::Handle {
  Descriptor fd;
};

std::optional<std::string> ReadFileIfExists(const std::string& path) {
  const Descriptor fd(::open(posix::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Failure("Cannot open file", path, errno);
  }
  std::string content;
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure("Cannot open file", path, errno);
    if (got == 0) return content;
    content.append(block, static_cast<size_t>(got));
  }
}

ReplacingFileWriter::ReplacingFileWriter(std::string targetPath, FileAccess access)
    : targetPath_(std::move(targetPath)), handle_(std::make_unique<Handle>()) {
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    temporaryPath_ = targetPath_ + ".~" + RandomSuffix() + ".part";
    handle_->fd =
        Descriptor(::open(posix::ToNativePath(temporaryPath_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (handle_->fd.IsValid()) return;
    if (errno != EEXIST || attempt == 9) throw Failure("Cannot create file", targetPath_, errno);
  }
}

ReplacingFileWriter::~ReplacingFileWriter() {
  if (!committed_) Discard();
}

void ReplacingFileWriter::Discard() noexcept {
  handle_->fd.Reset();
  ::unlink(posix::ToNativePath(temporaryPath_).c_str());
}

void ReplacingFileWriter::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(handle_->fd.Get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw Failure("Cannot write file", targetPath_, errno);
    bytes.remove_prefix(static_cast<size_t>(put));
    size_ += put;
  }
}

void ReplacingFileWriter::Truncate() {
  if (::ftruncate(handle_->fd.Get(), 0) != 0 || ::lseek(handle_->fd.Get(), 0, SEEK_SET) != 0) {
    throw Failure("Cannot write file", targetPath_, errno);
  }
  size_ = 0;
}

void ReplacingFileWriter::Commit() {
  if (handle_->fd.Reset() != 0) throw Failure("Cannot write file", targetPath_, errno);
  if (::rename(posix::ToNativePath(temporaryPath_).c_str(), posix::ToNativePath(targetPath_).c_str()) != 0) {
    throw Failure("Cannot create file", targetPath_, errno);
  }
  committed_ = true;
}

struct FileBlockReader::Handle {
  Descriptor fd;
};

FileBlockReader::FileBlockReader(const std::string& path) : path_(path), handle_(std::make_unique<Handle>()) {
  handle_->fd = Descriptor(::open(posix::ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!handle_->fd.IsValid() || ::fstat(handle_->fd.Get(), &info) != 0) throw Failure("Cannot open file", path, errno);
  if (!S_ISREG(info.st_mode)) throw Failure("Cannot open file", path, EISDIR);
  size_ = static_cast<std::uint64_t>(info.st_size);
}

FileBlockReader::~FileBlockReader() = default;

size_t FileBlockReader::ReadAt(std::uint64_t offset, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(handle_->fd.Get(), buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Failure("Cannot read file", path_, errno);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const std::string nativePath = posix::ToNativePath(path);
  Descriptor fd(::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsValid()) throw Failure("Cannot create file", path, errno);
  int error = ::fchmod(fd.Get(), 0600) != 0 ? errno : 0;  // whatever the umask left
  while (error == 0 && !bytes.empty()) {
    const ssize_t put = ::write(fd.Get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) error = errno;
    else bytes.remove_prefix(static_cast<size_t>(put));
  }
  if (error == 0 && (::fsync(fd.Get()) != 0 || fd.Reset() != 0)) error = errno;
  if (error != 0) {
    fd.Reset();
    ::unlink(nativePath.c_str());
    throw Failure("Cannot write file", path, error);
  }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access) {
  ReplacingFileWriter writer(path, access);
  writer.Write(bytes);
  writer.Commit();
}

}  // namespace zura::platform
