#pragma once
// A lock that one process at a time can hold, tied to a file. The system releases it when the
// holder ends, however it ends, so a crashed holder never blocks the next one.

#include <cstdint>
#include <optional>
#include <string>

namespace zura::platform {

class LockFile {
 public:
  // Creates the file if needed and takes the lock without waiting. Nothing when another process
  // holds it, or when the file cannot be created or opened at all.
  static std::optional<LockFile> TryTake(const std::string& path);

  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  // Removes the file and releases the lock.
  ~LockFile();

 private:
  LockFile(std::intptr_t handle, std::string path);
  void Release() noexcept;

  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;
  std::string path_;
};

}  // namespace zura::platform
