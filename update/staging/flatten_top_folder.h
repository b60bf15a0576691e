#pragma once
// A package that holds everything inside one top folder named like the archive: that folder's
// contents come up one level. Done inside the staging folder, before anything of the installation
// is touched, so a move that fails costs nothing but this update.

#include <string>
#include <vector>

namespace zura {

// The package's files sit in folder + PackageBaseName(packageFileName): their folders and files
// move up into folder. A name the package also holds at its root stays as the root has it, and the
// top folder's entry is dropped. entryNames: every entry's name as the unpacking decoded it ("\"
// separated), so that the package's root names are known. The top folder is removed once empty.
// True when there was no such folder; false when anything could not be moved.
bool FlattenTopFolder(const std::string& folder, const std::string& packageFileName,
                      const std::vector<std::string>& entryNames);

}  // namespace zura
