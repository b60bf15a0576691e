#pragma once
// The journal's text: how it is written and how it is read back and checked. Every line is
// checked before anything is done because of it: whoever can write to the program folder can
// write the journal, and a disk can damage it, so one line that does not check makes the whole
// journal refused.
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

inline constexpr const char* kJournalName = "ZuRa.Updater.journal";
inline constexpr const char* kLockName = "ZuRa.Updater.lock";
// A whole-package download cut off by a kill or a power cut, kept (with its state file,
// kKeptDownloadStateName) for the next run to continue; removed once an update is committed.
inline constexpr const char* kKeptDownloadName = "ZuRa.Updater.download";
inline constexpr const char* kKeptDownloadStateName = "ZuRa.Updater.download.state";
// The new installation, built here while the program still runs and moved into place entry by
// entry at the swap. It never counts as part of the installation; one left by a run that did not
// reach the swap is removed by the next.
inline constexpr const char* kStagingFolderName = "ZuRa.Updater.staging";
// The package as it is unpacked into the staging folder: the whole download, or the parts read of
// it. Removed once the staging folder holds its content.
inline constexpr const char* kPackageFileName = "ZuRa.Updater.package";

// The journal, the lock, a kept download, the staging folder and the package file: the updater's
// own, never backed up, replaced or rolled back. Compared as the file system compares names.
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

// The journal's backup folder in the program folder, with one trailing backslash.
inline std::string BackupFolderOf(const std::string& programFolder, const UpdateJournal& journal) {
  return programFolder + journal.backupName + "\\";
}

// Whether a name may stand in the journal: one plain name in one folder, with no separator, drive,
// stream or control character, and neither "." nor ".."; and one Windows keeps as it is
// (platform::IsPlainWindowsName: no dot or space at its end, no device name).
bool IsJournalName(std::string_view name);

// The journal up to its End line; nothing when it could not name what it holds (a name that is
// not a journal name, a version that would not stay within the backup's name).
std::optional<std::string> FormatJournalHead(const UpdateJournal& journal);
// The "Adding" lines of names; nothing when one of them is a name the update never adds (not a
// journal name, the journal, the lock, the backup).
std::optional<std::string> FormatAddingLines(const UpdateJournal& journal, const platform::FileNameSet& names);
std::string CommittedLine();

enum class JournalState {
  None,        // no update was interrupted
  Incomplete,  // cut off while its first part was written: nothing had moved yet
  Complete,    // the update began and did not finish: to be rolled back
  Committed,   // the update finished; only the journal is left to remove
  Refused,     // not a journal this updater wrote: not acted on
  Damaged,     // this updater's (its header and its backup's name read), but what follows does not
  Unreadable,  // it is there but could not be read now
};

struct JournalReading {
  JournalState state = JournalState::None;
  // For Complete and Committed; for Damaged, the backup's name alone.
  UpdateJournal journal;
  // For Refused and Damaged: which check failed.
  std::string problem;
  // For Refused: the journal was written by someone the updater does not trust (not merely damaged
  // or of another format), which the user is told of.
  bool foreign = false;
  // For Complete and Committed: a line after End did not read (a power cut can tear an append),
  // and the journal was read as if it ended there. What the update added after that line is not
  // known.
  bool endsInATear = false;
};

// A journal refused, and why.
JournalReading RefusedJournal(std::string problem);

// Reads a journal's text: Incomplete, Complete, Committed, Refused or Damaged.
JournalReading ParseJournal(std::string_view text);

}  // namespace zura
