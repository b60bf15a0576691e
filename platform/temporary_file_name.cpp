#include "platform/temporary_file_name.h"

#include "platform/file.h"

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

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view kEnd = ".part";
  constexpr size_t kDigits = 12;
  if (!name.ends_with(kEnd) || name.size() < kDigits + 2 + kEnd.size() + 1) return false;
  const std::string_view tail = name.substr(name.size() - kEnd.size() - kDigits - 2, kDigits + 2);
  if (!tail.starts_with(".~")) return false;
  for (const char c : tail.substr(2)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace zura::platform::detail

namespace zura::platform {

bool IsLeftoverOfReplacingWriter(std::string_view name) { return detail::IsTemporaryName(name); }

}  // namespace zura::platform
