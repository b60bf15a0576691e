#pragma once
// What every run does before it looks at the network: it takes the program folder for itself, and
// puts back the old installation when the last update was cut off.

#include <optional>
#include <string>

#include "platform/lock_file.h"

namespace zura {

// The lock that makes this run the program folder's only updater, for the whole run, across
// sessions and users. Nothing when another updater holds it (or the folder cannot hold the lock
// file): this run must then touch nothing.
std::optional<platform::LockFile> TakeUpdaterLock(const std::string& programFolder);

struct RecoveryOutcome {
  bool interrupted = false;   // a journal was found
  bool restored = false;      // the old installation is whole again and the journal is gone
  bool startProgram = false;  // the cut-off update had stopped the managed program
};

// Rolls back an update whose journal was left behind, exactly as a failed update is rolled back.
// Works offline; runs under the lock, before the update cycle.
RecoveryOutcome RecoverInterruptedUpdate(const std::string& programFolder);

}  // namespace zura
