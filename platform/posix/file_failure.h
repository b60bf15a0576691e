#pragma once

#include <cstring>
#include <string>

#include "platform/file.h"

namespace zura::platform::posix {

// The system's text for an errno value, without a closing full stop, so that it fits in a sentence.
inline std::string SystemReason(int error) {
  std::string text = std::strerror(error);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  return text;
}

// what is the platform's sentence start, "Cannot open file" and the like.
inline FileError FileFailure(const char* what, const std::string& path, int error) {
  return FileError(std::string(what) + " \"" + path + "\". " + SystemReason(error));
}

}  // namespace zura::platform::posix
