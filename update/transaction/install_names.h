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

// The updater's own executable, which the backup keeps in place.
inline constexpr std::string_view kUpdaterExeName = "ZuRa.Updater.exe";

// The uninstaller's two files, which the backup keeps in place; compared as the file system
// compares names.
bool IsUninstallerFileName(std::string_view name);

// Files the update makes for a moment and removes itself: the unpacking's temporary files, a
// record or links.txt cut off while written, and a file the update could not delete and renamed
// out of the way. One of these that the update did not find
// when it began is the update's to remove.
bool IsUpdateTemporaryName(std::string_view name);

// A fresh name for a file of the update that cannot be deleted now (Windows refuses to delete a
// running program's file, though it lets it be renamed): a later start removes it.
std::string DiscardedFileName();
bool IsDiscardedFileName(std::string_view name);

// The installation record beside the executable: its path with the extension replaced by ".inf"
// (appended when the name has none).
std::string InstallationRecordPath(std::string_view exePath);

}  // namespace zura
