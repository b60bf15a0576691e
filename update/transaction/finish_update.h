#pragma once
// The second half of the swap: the staged new installation moves into the program folder by
// renames, the installation record receives the new version, the update is committed, and the
// managed program is started.

#include <string>

#include "update/check_and_install_pass.h"
#include "update/update_cancellation.h"
#include "update/transaction/update_transaction.h"

namespace zura {

// Tells the journal every top-level name of the staging folder, then renames each into the program
// folder. A file the backup kept in place there (the uninstaller's, the updater itself) gives way
// first, its old copy moving into the backup; anything else in the way fails the move. False when
// anything could not be moved: the caller rolls back.
bool MoveStagedEntriesIntoPlace(UpdateTransaction& transaction, const std::string& stagingFolder);

enum class FinishOutcome {
  Done,             // committed; the program started and the final tick armed
  RollBack,         // not committed: the caller rolls back (nothing was started)
  LeftToRecovery,   // the commit mark's fate is unknown: nothing more is done by this run
};

// "Done!", the installation record, the commit, the managed program, the final tick. The update is
// no longer under way once it has committed.
FinishOutcome FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass, UpdateTransaction& transaction,
                           UpdateUnderWay& underWay);

}  // namespace zura
