#pragma once
// Completing an update after the package is unpacked: a same-named top folder is flattened into
// the program folder, the lines of links.txt from before the update are written back, the managed
// program is started, and the installation record receives the new version.

#include "update/check_and_install_pass.h"

namespace zura {

// The package's files sit in ProgramFolder + PackageBaseName + "\": their folders and files move
// up into the program folder (nothing is replaced), then the top folder goes with what is left.
void FlattenTopFolder(const std::string& programFolder, const std::string& packageFileName);

// Writes the list back to ProgramFolder + "links.txt" in the encoding it was read in, every line
// ended by CR LF; an empty list leaves the file as unpacking left it.
void RestoreLinksList(const std::string& programFolder, const TLinksList& links);

// Flattening, links.txt, "Done!", the managed program, the installation record, the final tick.
void FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass);

}  // namespace zura
