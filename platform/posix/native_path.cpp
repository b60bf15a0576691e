#include "platform/posix/native_path.h"

#include <algorithm>

namespace zura::platform::posix {

std::string ToNativePath(std::string_view corePath) {
  std::string path(corePath);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string ToCorePath(std::string_view nativePath) {
  std::string path(nativePath);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace zura::platform::posix
