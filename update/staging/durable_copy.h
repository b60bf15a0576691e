#pragma once
// Copies of files that the update counts on after its commit, so they are on the disk by then like
// every unpacked file.

#include <string>

namespace zura {

// Copies a file with its content, attributes and last-write time to a destination where nothing
// exists yet (no link there is followed), and hands it to the disk as the unpacked files are
// (platform::NewFile::Flush; platform::CommitToDisk waits for it). False when it could not be
// copied whole; nothing is then left at the destination.
bool CopyFileDurably(const std::string& source, const std::string& destination);

}  // namespace zura
