#pragma once
// Paths beyond the classic 260 characters. The file functions take up to 32,767 characters when a
// path comes in the "\\?\" form; the shell's file operations never do.

#include <string>
#include <string_view>

namespace zura::platform::win32 {

// The path in UTF-16 for the file functions: a full path long enough to meet the classic limit
// gets the "\\?\" form (after the normalising the system would otherwise do itself: "/", "." and
// ".." parts), and everything else is passed on as it is, so ordinary paths behave as they always
// have.
std::wstring LongPath(std::string_view utf8Path);

// Whether the shell's file operations can take the path: they are bound to the classic limit.
bool ShellCanTake(const std::wstring& path);

}  // namespace zura::platform::win32
