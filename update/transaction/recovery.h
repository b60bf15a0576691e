#pragma once
// What every run does before it looks at the network: it takes the program folder for itself, and
// puts back the old installation when the last update was cut off.

#include <functional>
#include <optional>
#include <string>

#include "platform/lock_file.h"

namespace zura {

// The lock that makes this run the program folder's only updater, for the whole run, across
// sessions and users. Nothing when another updater holds it (or the folder cannot hold the lock
// file): this run must then touch nothing.
std::optional<platform::LockFile> TakeUpdaterLock(const std::string& programFolder);

// What the recovery needs beside the folder: the managed program, and the window.
struct RecoveryServices {
  // Whether the folder's program runs now; StopProgram closes it, true when it no longer runs.
  std::function<bool()> programRuns;
  std::function<bool()> stopProgram;
  // Called once, just before a rollback begins (the window tells the user).
  std::function<void()> rollingBack;
  // Between the rollback's entries, to keep the window answering.
  std::function<void()> breathe;
};

enum class RecoveryResult {
  NothingToDo,     // no journal was left
  Restored,        // an update that was cut off is undone and its journal is gone
  Finished,        // the update had committed; only its journal was left, and is gone
  JournalRefused,  // the journal failed its checks: set aside, nothing done because of it
  Failed,          // something could not be read, stopped or put back: the journal stays
};

struct RecoveryOutcome {
  RecoveryResult result = RecoveryResult::NothingToDo;
  // The update had stopped the program (or the recovery did), and it should run again.
  bool startProgram = false;
  // For Failed: where the old installation is, as far as it is known (the backup folder, or the
  // program folder itself when the journal could not be read).
  std::string oldFilesFolder;
  // For JournalRefused: where a journal that someone else wrote was set aside, for the user to be
  // told; empty for one that was merely not this updater's.
  std::string foreignJournal;
};

// Rolls back an update whose journal was left behind, exactly as a failed update is rolled back,
// after stopping the folder's program if it runs (nothing is rolled back under it). Works offline;
// runs under the lock, before the update cycle connects.
RecoveryOutcome RecoverInterruptedUpdate(const std::string& programFolder, const RecoveryServices& services);

// The box of a recovery that failed: where the old files are, and that the next start tries again.
std::string RecoveryFailedMessage(const std::string& oldFilesFolder);

// The box of a journal that someone else wrote: where it was set aside, and that nothing of it was
// done.
std::string ForeignJournalMessage(const std::string& setAsidePath);

}  // namespace zura
