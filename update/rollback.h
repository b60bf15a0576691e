#pragma once
// Undoing an update that did not finish, from its journal: the one way back, used by the pass when
// a step fails and by the recovery at start when the last run was cut off. Every step looks at
// the folders as they are, so running it again after an interruption finishes the job.

#include <set>
#include <string>

#include "update/update_journal.h"

namespace zura {

// The names in a folder, each once, hidden and system entries included, "." and ".." left out.
std::set<std::string> NamesInFolder(const std::string& folder);

// Puts the installation the journal describes back: every entry the update brought is removed,
// as is every entry the backup holds an older copy of, and the backup's contents move back. Once
// the backup folder is empty it is removed, and then the journal. False when something could not
// be restored; the backup folder and the journal then stay, so that the next start tries again
// and nothing is lost.
bool RollBackUpdate(const std::string& programFolder, const UpdateJournal& journal);

}  // namespace zura
