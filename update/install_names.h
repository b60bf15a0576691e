#pragma once
// The names the update gives to what it creates and recognises in the program folder.

#include <string>
#include <string_view>

#include "platform/locale.h"

namespace zura {

// ProgramFolder + "Backup.[v." + serverVersion + "]." + "dd.mm.yy hh.mm.ss" + "\".
std::string BackupFolderPath(std::string_view programFolder, std::string_view serverVersion,
                             const platform::LocalDateTime& moment);

// An older backup: a name (without folder) that begins with "Backup.[v.", case included.
bool IsBackupFolderName(std::string_view name);

// The package's file name without its last extension: everything from the last "." on is
// removed; a name without "." stays whole.
std::string PackageBaseName(std::string_view packageFileName);

// The file-name part of a path: everything after its last "\".
std::string_view NameOfPath(std::string_view path);

// The installation record beside the executable: its path with the extension replaced by ".inf"
// (appended when the name has none).
std::string InstallationRecordPath(std::string_view exePath);

}  // namespace zura
