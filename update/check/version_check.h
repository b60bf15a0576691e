#pragma once
// The first step of the check-and-install pass: read and stamp the installation record, take the
// first entry of the storage root as the package, and decide whether an update is due.

#include "update/check_and_install_pass.h"

namespace zura {

inline constexpr const char* kRecordSection = "Program";
inline constexpr const char* kInstalledVersionKey = "Installed Version";
inline constexpr const char* kLastCheckKey = "Last Check";
inline constexpr const char* kLastUpdateCheckedKey = "Last Update Checked";

// Reads the record and compares versions; ends with pass.UpdateNeeded decided and the status
// "Checked.". A version that cannot be read shows "Error loading server files." in a message and
// the check goes on with the flags as they stand. Errors of the record itself are not caught.
void CheckForUpdate(TUpdateHost& host, TCheckAndInstallPass& pass);

// Ends a pass that found no update: the final status, the managed program started when it was
// not running at the tick's start and is not running now, the next tick armed.
void EndPassWithoutUpdate(TUpdateHost& host, TCheckAndInstallPass& pass);

}  // namespace zura
