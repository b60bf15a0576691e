#pragma once
// Undoing an update that did not finish, from its journal: the one way back, used by the pass when
// a step fails or the user cancels, and by the recovery at start when the last run was cut off.
// Every step looks at the folders as they are, so running it again after an interruption finishes
// the job.
//
// Only what the update brought is removed: the names its journal said it was about to add, and
// its own temporary files, unless the folder held them when the update began. What else the folder
// holds stays, what the program wrote while it closed included. A name in both the program folder
// and the backup that the update did not bring (a folder that was moved only in part) is merged
// back entry by entry, so nothing without a copy is deleted; a file on both sides stays as the
// program folder has it (the backup's goes only when it is the very same content). Only the names the update began with come back out of the backup: what
// else it holds was not the update's, and is left in it, with the backup folder.

#include <functional>
#include <string>

#include "update/transaction/update_journal.h"

namespace zura {

// Puts the installation the journal describes back, and removes the journal; breathe runs between
// entries, to keep the window answering. False when something could not be read or put back: the
// backup folder and the journal then stay, so that the next start tries again and nothing is lost.
// The backup folder is removed only once it is empty; one that keeps what was left aside stays.
bool RollBackUpdate(const std::string& programFolder, const UpdateJournal& journal,
                    const std::function<void()>& breathe = {});

// Removes one entry the update brought: a folder with everything in it, a link itself, a file.
// A file that cannot be deleted (the running updater's own, on Windows) is renamed out of the way
// under DiscardedFileName, for a later start to remove. True when nothing is left under the path.
bool RemoveUpdateEntry(const std::string& programFolder, const std::string& path);

}  // namespace zura
