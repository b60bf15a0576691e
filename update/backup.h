#pragma once
// Clearing the program folder before an update: the managed program is stopped, and every
// installed folder and file moves into a new dated backup folder, except the updater itself, the
// uninstaller's two files and the backup folder. Older backups are offered for deletion.

#include <string>

#include "update/check_and_install_pass.h"

namespace zura {

// Moves one entry of a folder listing: a file as a file (never replacing anything), anything else,
// folders and what only looks like one, through the shell. Failures are passed over.
void MoveListedEntry(const std::string& entry, const std::string& destination);

// Runs the backup step and returns the new backup folder (with its trailing backslash). Failed
// moves and deletes are passed over: no step of the backup stops the pass.
std::string BackUpInstalledFiles(TUpdateHost& host, TCheckAndInstallPass& pass);

}  // namespace zura
