#pragma once
// Names in a folder compared as the file system compares them: NTFS keeps a name's case but finds
// "UNINS000.DAT" under "unins000.dat", so on Windows two names that differ only in case name one
// entry; natively the file system compares bytes. The update compares its own names this way
// (the files it keeps in place, the journal's lists), so that it never takes one entry for two.

#include <set>
#include <string>
#include <string_view>

namespace zura::platform {

// Negative, zero or positive as a sorts before, with or after b: on Windows by the system's
// ordinal comparison with case ignored (CompareStringOrdinal), natively byte by byte.
int CompareFileNames(std::string_view a, std::string_view b);

inline bool SameFileName(std::string_view a, std::string_view b) { return CompareFileNames(a, b) == 0; }

struct FileNameLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareFileNames(a, b) < 0; }
};

// A set of names of one folder, each entry once.
using FileNameSet = std::set<std::string, FileNameLess>;

}  // namespace zura::platform
