#pragma once
// The staging folder: where the new installation is built while the program runs. It lies in the
// program folder (the same volume, so the swap is renames), belongs to the updater alone, and never
// counts as part of the installation: a run that does not reach the swap leaves one behind, which
// the next run removes before it builds its own.

#include <string>

namespace zura {

// ProgramFolder + kStagingFolderName + "\".
std::string StagingFolderOf(const std::string& programFolder);
// ProgramFolder + kPackageFileName.
std::string PackageFileOf(const std::string& programFolder);

// Makes the staging folder new, with rights that let only the trusted change it (file_trust.h),
// after removing a stale one (the package file, which is being unpacked, stays). False when it
// cannot be made.
bool CreateStagingFolder(const std::string& programFolder);

}  // namespace zura
