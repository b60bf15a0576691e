#include "platform/lock_file.h"

#include <utility>

// Ownership is the same on every system; taking and letting go are per system.

namespace zura::platform {

LockFile::LockFile(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

LockFile::LockFile(LockFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

}  // namespace zura::platform
