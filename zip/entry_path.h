#pragma once
// Which entry names may be written, and where.

#include <optional>
#include <string>

namespace zura::zip {

// The entry's path below the extraction base, "\"-separated, with "." parts dropped and ".." parts
// resolved; empty for the base itself. Nothing for a name that must never be written: one with a
// drive colon, a double backslash, a leading backslash, a NUL, a part made only of dots and
// spaces (Windows trims those into "." or ".."), or ".." parts that climb above the base.
std::optional<std::string> SafeRelativePath(const std::string& name);

}  // namespace zura::zip
