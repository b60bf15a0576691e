#pragma once
// The whole check-and-install pass, and its middle: the package downloaded into the program folder
// and unpacked there. A download that fails, an unpacking that ends with an error, or an Abort to
// the entry failure question rolls the update back, so that no failure leaves a half-installed
// program that the record calls current.

#include <set>
#include <string>

#include "update/check_and_install_pass.h"

namespace zura {

// Version check, and when an update is due: backup, download and unpacking, finishing.
void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass);

// Downloads the package item into the program folder, checks its signature against publicKey and
// the release its listed name carries (no check for an empty key), unpacks it there through the
// handle it was checked with, then deletes the package file. False when the
// update must be rolled back; the user has been told why.
bool DownloadAndUnpackPackage(TUpdateHost& host, TCheckAndInstallPass& pass, const std::string& publicKey);

// The names in the program folder at one moment.
std::set<std::string> EntryNames(const std::string& folder);

// Removes from the program folder every entry that is not in keptNames, moves the backup's
// contents back, and removes the backup folder once it is empty. An entry that cannot be moved back
// stays in the backup folder, which is then kept, so that nothing is lost.
void RestoreFromBackup(const std::string& programFolder, const std::string& backupFolder,
                       const std::set<std::string>& keptNames);

}  // namespace zura
