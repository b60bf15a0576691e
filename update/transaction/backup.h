#pragma once
// Clearing the program folder at the swap, once the new installation is staged: the managed
// program is stopped, and every installed folder and file moves into a new dated backup folder by
// renames, except the updater itself, the uninstaller's two files, the updater's own transaction
// files and the older backups the user let go (older_backups.h).

#include <optional>
#include <string>

#include "update/check_and_install_pass.h"
#include "update/transaction/update_journal.h"

namespace zura {

// Moves one entry of a folder listing: a file as a file (never replacing anything), anything else,
// folders and what only looks like one, through the shell. Failures are passed over.
void MoveListedEntry(const std::string& entry, const std::string& destination);

// The start of the swap: the journal, the managed program closed, the backup folder made. Nothing
// when the update must not begin: the backup folder cannot be made new, the folder cannot be read
// or the journal written, or the managed program could not be closed (the user is told, and it
// keeps running). Nothing has moved then, and no journal is left.
std::optional<UpdateJournal> BeginBackup(TUpdateHost& host, const TCheckAndInstallPass& pass);

// Moves the installed entries into the backup folder, but the older backups let go (left for
// DeleteOlderBackups after the commit). False when an entry the update began with cannot be moved,
// or the folder cannot be read back to confirm that none was left; the caller rolls back. The
// second listing of a folder that already moved is passed over.
bool MoveInstalledFilesIntoBackup(const std::string& programFolder, const UpdateJournal& journal,
                                  const platform::FileNameSet& olderBackupsLetGo = {});

// Whether a name of the program folder is one the backup keeps in place: the updater, the
// uninstaller's files, the journal and the lock. Compared as the file system compares names.
bool IsKeptInPlace(std::string_view name);

// Before the update replaces target, a file that the backup kept in place (the uninstaller's
// files, the updater itself): the file itself moves into the backup folder, a rename, which Windows
// allows even for the running updater, whose file it would neither delete nor replace. A rollback
// moves it back. True when target may now be replaced (also for a file the update brought itself);
// false when it could not be moved, and for the journal and the lock, which are never replaced.
bool KeepReplacedFileInBackup(const std::string& programFolder, const UpdateJournal& journal,
                              const std::string& target);

}  // namespace zura
