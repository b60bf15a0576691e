#pragma once
// The check-and-install pass that runs on "Connected!". When an update is due, the installation is
// touched only at the very end: the package's signed tail is checked first, the new installation is
// built in the staging folder while the program keeps running, and only then is the program stopped
// for the swap (backup by renames, the staged entries moved in by renames, the record, the commit)
// and started again. The swap runs under a journal: whatever stops it (a failed step, "X", a kill,
// a power cut) leaves the folder fully old or fully new, by the pass's rollback or by the next
// start's recovery.

#include "update/check_and_install_pass.h"

namespace zura {

// Version check, and when an update is due: the older backups' question, the package fetched and
// staged, the swap. Every error ends the pass as a failed update with the installation as it was;
// none escapes it.
void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass);

}  // namespace zura
