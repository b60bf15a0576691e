#include "platform/posix/held_files.h"

#include <map>
#include <mutex>
#include <utility>

namespace zura::platform::posix {

namespace {

using FileId = std::pair<dev_t, ino_t>;

struct HeldFiles {
  std::mutex mutex;
  // How many handles hold each file.
  std::map<FileId, int> counts;
};

HeldFiles& Held() {
  static HeldFiles held;
  return held;
}

}  // namespace

void HoldFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  const std::lock_guard lock(Held().mutex);
  ++Held().counts[{status.st_dev, status.st_ino}];
}

void ReleaseHeldFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return;
  const std::lock_guard lock(Held().mutex);
  const auto found = Held().counts.find({status.st_dev, status.st_ino});
  if (found != Held().counts.end() && --found->second <= 0) Held().counts.erase(found);
}

bool IsHeld(const struct stat& status) {
  const std::lock_guard lock(Held().mutex);
  return Held().counts.contains({status.st_dev, status.st_ino});
}

}  // namespace zura::platform::posix
