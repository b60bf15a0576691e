#pragma once
// Which entry names may be written, and where.

#include <optional>
#include <string>
#include <string_view>

namespace zura::zip {

// The entry's path below the extraction base, "\"-separated, with "." parts dropped and ".." parts
// resolved; empty for the base itself. Nothing for a name that must never be written: one with a
// drive colon, a double backslash, a leading backslash, a NUL, a part made only of dots and
// spaces (Windows trims those into "." or ".."), or ".." parts that climb above the base.
std::optional<std::string> SafeRelativePath(const std::string& name);

// A relative path as Windows writes it: each part without the dots and spaces at its end, which the
// system drops ("a.\b.txt " is written as "a\b.txt").
std::string WindowsWrittenPath(std::string_view relativePath);

}  // namespace zura::zip
