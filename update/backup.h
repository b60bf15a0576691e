#pragma once
// Clearing the program folder before an update: the managed program is stopped, and every
// installed folder and file moves into a new dated backup folder, except the updater itself, the
// uninstaller's two files and the backup folder. Older backups are offered for deletion.

#include <optional>
#include <string>

#include "update/check_and_install_pass.h"
#include "update/update_journal.h"

namespace zura {

// Moves one entry of a folder listing: a file as a file (never replacing anything), anything else,
// folders and what only looks like one, through the shell. Failures are passed over.
void MoveListedEntry(const std::string& entry, const std::string& destination);

// Runs the backup step under a journal and returns it. Nothing when the update must not go on:
// the backup folder cannot be made new, the journal cannot be written, the managed program could
// not be closed (the user is told, and it keeps running), or an installed entry
// cannot be moved (its old copy could not be put back after the unpacking replaced it). What was
// moved is then back in place and the journal is gone. A failed delete of an older backup, and
// the second listing of a folder that already moved, are passed over.
std::optional<UpdateJournal> BackUpInstalledFiles(TUpdateHost& host, TCheckAndInstallPass& pass);

// Before a package entry replaces target, a file that the backup kept in place (the uninstaller's
// files): its old copy goes into the backup folder first, so that a rollback puts it back too.
// False when that copy cannot be made, and for the journal and the lock, which the package must
// never replace.
bool KeepReplacedFileInBackup(const std::string& programFolder, const UpdateJournal& journal,
                              const std::string& target);

}  // namespace zura
