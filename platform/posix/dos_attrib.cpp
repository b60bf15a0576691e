#include "platform/posix/dos_attrib.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

namespace zura::platform::posix {

std::string FormatDosAttrib(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%x", static_cast<unsigned>(bits));
  return text;
}

std::uint32_t ParseDosAttrib(std::string_view value) {
  if (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  if (value.size() < 3 || value.size() > 10 || !value.starts_with("0x")) return 0;
  std::uint32_t bits = 0;
  for (const char c : value.substr(2)) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    bits = bits << 4 | digit;
  }
  return bits;
}

std::optional<std::string> ReadDosAttrib(const std::string& nativePath) {
  // Wine's values are a few bytes; anything longer is not one of them.
  char value[64];
  const ssize_t length = ::getxattr(nativePath.c_str(), kDosAttribName, value, sizeof(value));
  if (length < 0) return std::nullopt;
  return std::string(value, static_cast<size_t>(length));
}

bool WriteDosAttrib(const std::string& nativePath, std::string_view value) {
  if (value.empty()) return ::removexattr(nativePath.c_str(), kDosAttribName) == 0 || errno == ENODATA;
  return ::setxattr(nativePath.c_str(), kDosAttribName, value.data(), value.size(), 0) == 0;
}

}  // namespace zura::platform::posix
