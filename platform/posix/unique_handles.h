#pragma once
// Owners of POSIX handles, each closing its handle on every way out.

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace zura::platform::posix {

// A file or socket descriptor; closing it is the only cleanup.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  bool IsValid() const noexcept { return fd_ >= 0; }
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes now and reports the outcome, which a write-back may only reveal at this point.
  int Reset() noexcept {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
// An open folder listing (opendir).
using ScopedDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace zura::platform::posix
