#pragma once

#include <string>
#include <string_view>

namespace zura::platform::detail {

// A name for a temporary file beside targetPath that no other writer picks at the same time:
// the target's name with ".~", random hex digits and ".part" appended.
std::string TemporaryNameBeside(const std::string& targetPath);

// Whether a file name (without folder) has that form.
bool IsTemporaryName(std::string_view name);

}  // namespace zura::platform::detail
