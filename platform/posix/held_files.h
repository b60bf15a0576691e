#pragma once
// Windows' refusal to delete, rename or replace a file that a handle holds open without sharing
// deletion, kept natively for the files this process reads through ReadOnlyFile (which Windows
// opens sharing reading only): the native tests then meet the refusals a Windows run meets, where
// Linux would let the name go from under the open file.

#include <sys/stat.h>

namespace zura::platform::posix {

// The file open at fd is held until ReleaseHeldFile with the same fd.
void HoldFile(int fd);
void ReleaseHeldFile(int fd);
// Whether the file (by device and inode) is held open by this process.
bool IsHeld(const struct stat& status);

}  // namespace zura::platform::posix
