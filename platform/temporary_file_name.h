#pragma once

#include <string>

namespace zura::platform::detail {

// A name for a temporary file beside targetPath that no other writer picks at the same time:
// the target's name with ".~", random hex digits and ".part" appended.
std::string TemporaryNameBeside(const std::string& targetPath);

}  // namespace zura::platform::detail
