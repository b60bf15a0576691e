/*
 * Empties the program folder into a new backup folder. BackUpInstalledFiles stops the managed
 * program, creates the folder, then has a BackupPass move the subfolders and after them the loose
 * files, and returns the backup path. The answer about older backups is kept in the shared
 * TCheckAndInstallPass, so it outlives the BackupPass object.
 */
#include "update/backup.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/ui/message_pump.h"
#include "update/install_names.h"
#include "update/status_texts.h"
#include "util/file_utils.h"

namespace zura {

namespace {

constexpr std::string_view kUpdaterExe = "ZuRa.Updater.exe";

std::string OlderBackupQuestion(std::string_view name) {
  std::string question = "Older backup detected:\r\n";
  question.append(name).append("\r\nWould you like to delete it?");
  return question;
}

// The two strings are simply joined, so backupFolder must end with a backslash.
void MoveIntoBackup(const std::string& entry, const std::string& backupFolder) {
  MoveListedEntry(entry, backupFolder + std::string(NameOfPath(entry)));
}

class BackupPass {
 public:
  BackupPass(TUpdateHost& host, TCheckAndInstallPass& pass, std::string backupFolder)
      : programFolder_(host.UpdaterFolder()), pass_(pass), backupFolder_(std::move(backupFolder)) {}

  void MoveFolders() {
    // The listing is complete before the first move, so moving entries does not disturb the loop.
    std::vector<std::string> folders;
    ListSubfolders(programFolder_, folders);
    for (const std::string& entry : folders) {
      if (IsKeptInPlace(entry)) continue;
      const std::string_view name = NameOfPath(entry);
      // An older backup the user keeps is not left behind: it moves into the new backup like other
      // folders.
      if (IsBackupFolderName(name)) OfferOlderBackupForDeletion(entry, name);
      MoveIntoBackup(entry, backupFolder_);
    }
  }

  void MoveFiles() {
    std::vector<std::string> files;
    ListFilesInFolder(programFolder_, files);
    for (const std::string& entry : files) {
      const std::string_view name = NameOfPath(entry);
      if (IsKeptInPlace(entry) || name == "unins000.exe" || name == "unins000.dat") continue;
      MoveIntoBackup(entry, backupFolder_);
    }
  }

 private:
  // Paths are compared as exact text, so the backup folder's trailing backslash is removed before
  // it is compared with a listed entry.
  bool IsKeptInPlace(const std::string& entry) const {
    return entry == platform::WithoutTrailingBackslashes(backupFolder_) ||
           entry == programFolder_ + std::string(kUpdaterExe);
  }

  void OfferOlderBackupForDeletion(const std::string& entry, std::string_view name) {
    // One yes covers the older backups still to come; a no holds for this folder only, and the
    // next one asks again.
    if (!pass_.DeleteOlderBackups) {
      if (!ConfirmYesNo(OlderBackupQuestion(name))) return;
      pass_.DeleteOlderBackups = true;
    }
    ShellDeleteFolder(entry);
  }

  const std::string programFolder_;
  TCheckAndInstallPass& pass_;
  const std::string backupFolder_;
};

}  // namespace

void MoveListedEntry(const std::string& entry, const std::string& destination) {
  if (platform::FileExists(entry)) {
    platform::MoveWithoutReplacing(entry, destination);
  } else {
    ShellMoveFolder(entry, destination);
  }
}

std::string BackUpInstalledFiles(TUpdateHost& host, TCheckAndInstallPass& pass) {
  host.ShowStatus(status::kBackingUp);
  host.StopManagedProgram();

  // The path is built from pass.ServerVersion, so the version check must have filled it before
  // this step.
  std::string backupFolder = BackupFolderPath(host.UpdaterFolder(), pass.ServerVersion, platform::LocalNow());
  platform::CreateFolderWithParents(backupFolder);

  BackupPass backup(host, pass, backupFolder);
  backup.MoveFolders();
  backup.MoveFiles();
  return backupFolder;
}

}  // namespace zura
