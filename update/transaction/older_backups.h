#pragma once
// Older backup folders in the program folder ("Backup.[v." and more): offered for deletion when an
// update is due, before anything is fetched, so that the questions never wait while the program
// is stopped; the ones the user lets go are deleted once the update has committed and the program
// runs again, and the others move into the new backup with everything else.

#include <string>

#include "platform/file_name_order.h"
#include "update/check_and_install_pass.h"

namespace zura {

// Asks, for each older backup the folder listing shows in its order, whether it may be deleted,
// until the first Yes (pass.DeleteOlderBackups); from then on every further one is let go without
// a question. The names of those let go.
platform::FileNameSet AskWhichOlderBackupsToDelete(const std::string& programFolder, TCheckAndInstallPass& pass);

// Deletes them, each with everything in it. Failures are passed over: one that stays is offered
// again by the next update.
void DeleteOlderBackups(const std::string& programFolder, const platform::FileNameSet& names);

}  // namespace zura
