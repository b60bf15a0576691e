#pragma once

#include <windows.h>

#include <string>

#include "platform/file.h"

namespace zura::platform::win32 {

// The system's text for an error code, without the closing full stop and line break, so that it
// fits in a sentence.
std::string SystemReason(DWORD error);

// what is the platform's sentence start, "Cannot open file" and the like.
FileError FileFailure(const char* what, const std::string& path, DWORD error);

}  // namespace zura::platform::win32
