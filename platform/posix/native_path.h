#pragma once
// The core names files with Windows separators ("\"), because its rules are written in them
// (trailing backslashes, comparisons of whole paths). On POSIX a core path is the native path
// with every "/" written as "\"; these two turn one into the other.

#include <string>
#include <string_view>

namespace zura::platform::posix {

std::string ToNativePath(std::string_view corePath);
std::string ToCorePath(std::string_view nativePath);

}  // namespace zura::platform::posix
