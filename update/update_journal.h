#pragma once
// The journal of an update in progress: written and flushed before the first entry moves into the
// backup, removed once the new installation is recorded. One left behind at start means the last
// update did not finish, and says what is needed to put the old installation back.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zura {

// Both are kept in the program folder, like the updater itself: the backup never moves them.
inline constexpr const char* kJournalName = "ZuRa.Updater.journal";
inline constexpr const char* kLockName = "ZuRa.Updater.lock";

// The journal or the lock: never backed up, replaced or rolled back.
inline bool IsTransactionFileName(std::string_view name) { return name == kJournalName || name == kLockName; }

struct UpdateJournal {
  // The backup folder's name (no path, no trailing backslash); it lies in the program folder.
  std::string backupName;
  std::string version;
  // The managed program ran when the update stopped it.
  bool programStopped = false;
  // Every entry of the program folder when the update began, the backup folder and the kept
  // entries included: what the update did not bring.
  std::set<std::string> presentNames;
};

std::string JournalPath(const std::string& programFolder);

// Creates the journal (never over an existing one) and flushes it to the disk. False when it
// cannot be written whole; nothing is then left behind.
bool WriteJournal(const std::string& programFolder, const UpdateJournal& journal);

enum class JournalState {
  None,        // no update was interrupted
  Incomplete,  // cut off while it was written: nothing had moved yet
  Complete,
};

struct JournalReading {
  JournalState state = JournalState::None;
  UpdateJournal journal;
};

// Reads the journal left in the program folder. A journal that cannot be read at all counts as
// complete with nothing in it, so that it stays and nothing is restored on a guess.
JournalReading ReadJournal(const std::string& programFolder);

// Deletes the journal: the update it described is over, finished or undone. True when none is left.
bool RemoveJournal(const std::string& programFolder);

}  // namespace zura
