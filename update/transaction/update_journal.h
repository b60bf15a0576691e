#pragma once
// The journal of an update in progress, as a file in the program folder: written and flushed
// before the first entry moves into the backup, told before each step what that step is about to
// add to the program folder, and marked committed once the new installation is on the disk. One
// left behind at start means the last update did not finish, and says what is needed to put the
// old installation back. Its text and its checks: journal_text.h.

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_name_order.h"
#include "update/transaction/journal_text.h"

namespace zura {

// What a refused journal, or a staging folder or package file that someone else made under the
// updater's names, is renamed to ("ZuRa.Updater.journal.rejected"), so that it is kept for whoever
// looks into it.
inline constexpr const char* kRejectedSuffix = ".rejected";

std::string JournalPath(const std::string& programFolder);

// Creates the journal (never over an existing one) with everything up to its End line and waits
// until it is on the disk. False when it cannot be written whole, or when the journal could not
// name what it holds; nothing is then left behind.
bool WriteJournal(const std::string& programFolder, const UpdateJournal& journal);

// Appends "Adding" lines for those of names that the journal does not list yet, and records them in
// journal; returns once they are on the disk. False when they could not be written (nothing may
// then be added).
bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, const platform::FileNameSet& names);
bool JournalAdding(const std::string& programFolder, UpdateJournal& journal, std::string_view name);

// The commit mark's fate, decided once.
enum class CommitMark {
  Written,     // on the disk: no start undoes the update
  NotWritten,  // not there, for certain (taken back if need be): the update may be rolled back
  Undecided,   // may or may not be on the disk: neither a rollback nor a start; the next start's
               // recovery reads what the disk kept and finishes or undoes the update by it
};

// Appends the commit mark, written through. When that fails, whatever of it may have reached the
// disk is taken back, durably, before this returns: a rollback never runs under a mark that might
// survive it.
CommitMark MarkJournalCommitted(const std::string& programFolder, UpdateJournal& journal);

// Reads and checks the journal left in the program folder.
JournalReading ReadJournal(const std::string& programFolder);

// Deletes the journal: the update it described is over, finished or undone. True when none is left.
bool RemoveJournal(const std::string& programFolder);

// Removes a whole-package download kept for a later run, with its state: once an update is
// committed, or none is due, nothing will continue it.
void RemoveKeptDownload(const std::string& programFolder);

// Removes the staging folder (with whatever it still holds) and the package file: once an update is
// committed or undone, or before a new one is staged, nothing of them is anyone's. One that someone
// less privileged made under that name is renamed aside rather than gone through. False when
// something of them is left.
bool RemoveStagingLeftovers(const std::string& programFolder);
// The staging folder alone, as RemoveStagingLeftovers removes it: the package file may be the one
// being unpacked.
bool RemoveStagingFolder(const std::string& programFolder);

// Renames a refused journal to its name + kRejectedSuffix (with ".1", ".2"... when that is taken), so
// that it no longer counts as one. Where it now is; nothing when it stays where it is.
std::optional<std::string> SetJournalAside(const std::string& programFolder);

}  // namespace zura
