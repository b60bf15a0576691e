#pragma once
// Completing an update after the package is unpacked: a same-named top folder is flattened into
// the program folder, what the unpacking left out gets its installed copy back, the lines of
// links.txt from before the update are written back, the installation record receives the new
// version, the update is committed, and the managed program is started.

#include "update/check_and_install_pass.h"
#include "update/update_cancellation.h"
#include "update/transaction/update_transaction.h"
#include "zip/unpack.h"

namespace zura {

// The package's files sit in ProgramFolder + PackageBaseName + "\": their folders and files move
// up into the program folder. A name the package also holds at its root stays as the root has it,
// and the top folder's entry is dropped; a file the update kept in place (the uninstaller's, the
// updater itself) gives way after it moved into the backup. The top folder is removed once empty.
// False when anything could not be moved, which would leave the installation short of a file.
bool FlattenTopFolder(UpdateTransaction& transaction, const std::string& packageFileName,
                      const zip::UnpackResult& unpacked);

// An entry that the unpacking left out (answered Ignore, a cancelled password, a name never
// written) keeps the installed file: its old copy is copied back from the backup, which stays
// whole. False when a copy could not be made.
bool RestoreLeftOutEntries(UpdateTransaction& transaction, const std::string& packageFileName,
                           const zip::UnpackResult& unpacked);

// Writes the list back to ProgramFolder + "links.txt" in the encoding it was read in, every line
// ended by CR LF; an empty list leaves the file as unpacking left it. Throws platform::FileError
// when it cannot be written.
void RestoreLinksList(const std::string& programFolder, const TLinksList& links);

// Flattening, the left-out entries, links.txt, "Done!", the installation record, the commit, the
// managed program, the final tick. False when the update must be rolled back (nothing was started
// then); the update is no longer under way once it has committed.
bool FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass, UpdateTransaction& transaction,
                  const zip::UnpackResult& unpacked, UpdateUnderWay& underWay);

}  // namespace zura
