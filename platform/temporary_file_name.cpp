#include "platform/temporary_file_name.h"

#include <atomic>
#include <cstdio>
#include <random>

namespace zura::platform::detail {

std::string TemporaryNameBeside(const std::string& targetPath) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%08x%04x", random(), counter++ & 0xFFFF);
  return targetPath + ".~" + suffix + ".part";
}

}  // namespace zura::platform::detail
