#pragma once

#include <string>
#include <string_view>

namespace zura {

// The folder of the executable with one trailing backslash: everything up to its last "\".
std::string ProgramFolderOf(std::string_view exePath);

// The folder of the running updater, against which every file it works on is named.
std::string ProgramFolder();

}  // namespace zura
