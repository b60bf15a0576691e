#pragma once
// Where a package's entries end up in the program folder: at the place their names give, except
// that the entries of a top folder named like the package come up one level when it is flattened.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_name_order.h"

namespace zura {

// The names the package puts at the root of the program folder itself, beside its top folder named
// like the package: the first part of every entry's path but that folder's.
platform::FileNameSet RootNamesOf(const std::vector<std::string>& entryNames, std::string_view packageFileName);

// The entry's path below the program folder once the package is unpacked and flattened ("\"
// separated); nothing for a name that is never written, or for the top folder itself.
std::optional<std::string> FinalRelativePath(const std::string& entryName, std::string_view packageFileName);

}  // namespace zura
