#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/posix/file_failure.h"
#include "platform/posix/native_path.h"
#include "platform/posix/unique_handles.h"
#include "platform/temporary_file_name.h"

namespace zura::platform {

using posix::FileFailure;

struct ReplacingFileWriter::Handle {
  posix::UniqueFd fd;
};

ReplacingFileWriter::ReplacingFileWriter(std::string targetPath, FileAccess access)
    : targetPath_(std::move(targetPath)), handle_(std::make_unique<Handle>()) {
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    temporaryPath_ = detail::TemporaryNameBeside(targetPath_);
    handle_->fd = posix::UniqueFd(
        ::open(posix::ToNativePath(temporaryPath_).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (handle_->fd.IsValid()) return;
    if (errno != EEXIST || attempt == 9) throw FileFailure("Cannot create file", targetPath_, errno);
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
    if (put < 0) throw FileFailure("Cannot write file", targetPath_, errno);
    bytes.remove_prefix(static_cast<size_t>(put));
    size_ += put;
  }
}

void ReplacingFileWriter::Truncate() {
  if (::ftruncate(handle_->fd.Get(), 0) != 0 || ::lseek(handle_->fd.Get(), 0, SEEK_SET) != 0) {
    throw FileFailure("Cannot write file", targetPath_, errno);
  }
  size_ = 0;
}

void ReplacingFileWriter::Flush() {
  if (::fsync(handle_->fd.Get()) != 0) throw FileFailure("Cannot write file", targetPath_, errno);
}

void ReplacingFileWriter::Commit() {
  if (handle_->fd.Reset() != 0) throw FileFailure("Cannot write file", targetPath_, errno);
  if (::rename(posix::ToNativePath(temporaryPath_).c_str(), posix::ToNativePath(targetPath_).c_str()) != 0) {
    throw FileFailure("Cannot create file", targetPath_, errno);
  }
  committed_ = true;
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const std::string nativePath = posix::ToNativePath(path);
  posix::UniqueFd fd(::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsValid()) throw FileFailure("Cannot create file", path, errno);
  int error = ::fchmod(fd.Get(), 0600) != 0 ? errno : 0;  // whatever the umask left
  while (error == 0 && !bytes.empty()) {
    const ssize_t put = ::write(fd.Get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0)
      error = errno;
    else
      bytes.remove_prefix(static_cast<size_t>(put));
  }
  if (error == 0 && (::fsync(fd.Get()) != 0 || fd.Reset() != 0)) error = errno;
  if (error != 0) {
    fd.Reset();
    ::unlink(nativePath.c_str());
    throw FileFailure("Cannot write file", path, error);
  }
}

void WriteFileReplacing(const std::string& path, std::string_view bytes, FileAccess access) {
  ReplacingFileWriter writer(path, access);
  writer.Write(bytes);
  writer.Flush();
  writer.Commit();
}

}  // namespace zura::platform
