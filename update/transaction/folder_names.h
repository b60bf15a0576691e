#pragma once
// The names in one folder, read back to decide what to move or remove: an error of the reading is
// an error here, never a shorter list, since an entry left out of it would be taken for one that is
// not there.

#include <optional>
#include <string>

#include "platform/file_name_order.h"

namespace zura {

// Every entry of the folder once, hidden and system ones included, "." and ".." left out. Nothing
// when the folder does not exist or could not be read whole.
std::optional<platform::FileNameSet> NamesInFolder(const std::string& folder);

}  // namespace zura
