#pragma once
// The journal of an update in progress: written and flushed before the first entry moves into the
// backup, told before each step what that step is about to add to the program folder, and marked
// committed once the new installation is on the disk. One left behind at start means the last
// update did not finish, and says what is needed to put the old installation back.
//
// The journal is read back, so it is input like any download: whoever can write to the program
// folder can write it, and a disk can damage it. Every line is checked before anything is done
// because of it, and one that does not check makes the whole journal refused: set aside, never
// acted on.
//
// Format (UTF-8, every line ended by CR LF):
//   ZuRa.Updater journal 2
//   Backup=<the backup folder's name>
//   Version=<the version being installed>
//   Program stopped=0|1
//   Present=<name>          one per entry of the program folder when the update began
//   End
//   Adding=<name>           appended, and flushed, before the update adds that name
//   Committed               appended, written through, once the new installation is complete
// A last line without its line break was cut off while it was written and is not read.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_name_order.h"

namespace zura {

// Both are kept in the program folder, like the updater itself: the backup never moves them.
inline constexpr const char* kJournalName = "ZuRa.Updater.journal";
inline constexpr const char* kLockName = "ZuRa.Updater.lock";
// Where a refused journal is set aside, so that it is kept for whoever looks into it.
inline constexpr const char* kRejectedJournalName = "ZuRa.Updater.journal.rejected";

// The journal or the lock: never backed up, replaced or rolled back. Compared as the file system
// compares names.
bool IsTransactionFileName(std::string_view name);

struct UpdateJournal {
  // The backup folder's name (no path, no trailing backslash); it lies in the program folder.
  std::string backupName;
  std::string version;
  // The managed program ran when the update stopped it.
  bool programStopped = false;
  // Every entry of the program folder when the update began, the backup folder and the kept
  // entries included.
  platform::FileNameSet presentNames;
  // Every name the update said it was about to add to the program folder. Only these (and the
  // update's own temporary files) are the update's to remove.
  platform::FileNameSet addingNames;
  bool committed = false;
};

std::string JournalPath(const std::string& programFolder);

// Whether a name may stand in the journal: one plain name in one folder, with no separator, drive,
// stream or control character, and neither "." nor "..".
bool IsJournalName(std::string_view name);

// Creates the journal (never over an existing one) with everything up to its End line and waits
// until it is on the disk. False when it cannot be written whole, or when the journal could not
// name what it holds; nothing is then left behind.
bool WriteJournal(const std::string& programFolder, const UpdateJournal& journal);

// Appends "Adding" lines for those of names that the journal does not list yet, and records them in
// journal; returns once they are on the disk. False when they could not be written (nothing may
// then be added).
bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, const platform::FileNameSet& names);
bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, std::string_view name);

// Appends the commit mark, written through. From the moment this returns true, no start undoes the
// update.
bool MarkJournalCommitted(const std::string& programFolder, UpdateJournal& journal);

enum class JournalState {
  None,        // no update was interrupted
  Incomplete,  // cut off while its first part was written: nothing had moved yet
  Complete,    // the update began and did not finish: to be rolled back
  Committed,   // the update finished; only the journal is left to remove
  Refused,     // not a journal this updater wrote: not acted on
  Unreadable,  // it is there but could not be read now
};

struct JournalReading {
  JournalState state = JournalState::None;
  UpdateJournal journal;  // for Complete and Committed
  std::string problem;    // for Refused: which check failed
};

// Reads and checks the journal left in the program folder.
JournalReading ReadJournal(const std::string& programFolder);
// The same checks on a journal's text, for the reader and its fuzzer.
JournalReading ParseJournal(std::string_view text);

// Deletes the journal: the update it described is over, finished or undone. True when none is left.
bool RemoveJournal(const std::string& programFolder);

// Renames a refused journal to kRejectedJournalName (with ".1", ".2"... when that is taken), so
// that it no longer counts as one. False when it stays where it is.
bool SetJournalAside(const std::string& programFolder);

}  // namespace zura
