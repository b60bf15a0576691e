#include "update/transaction/backup.h"

#include <vector>

#include "platform/fs.h"
#include "platform/locale.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "update/transaction/rollback.h"
#include "update/status_texts.h"
#include "util/file_utils.h"

namespace zura {

namespace {

constexpr std::string_view kProgramNotClosedMessage =
    "ZuRa program could not be closed.\r\nThe update will be tried again next time.";

std::string OlderBackupQuestion(std::string_view name) {
  std::string question = "Older backup detected:\r\n";
  question.append(name).append("\r\nWould you like to delete it?");
  return question;
}

// False when the entry is still there afterwards. One that is gone counts as moved: an older
// backup just deleted, or a folder that both listings name and that the folder pass moved.
bool MoveIntoBackup(const std::string& entry, const std::string& backupFolder) {
  MoveListedEntry(entry, backupFolder + std::string(NameOfPath(entry)));
  return !platform::ReadAttributes(entry);
}

class BackupPass {
 public:
  BackupPass(TUpdateHost& host, TCheckAndInstallPass& pass, std::string backupFolder)
      : programFolder_(host.UpdaterFolder()), pass_(pass), backupFolder_(std::move(backupFolder)) {}

  // Both stop at the first entry that cannot be moved.
  bool MoveFolders() {
    std::vector<std::string> folders;
    ListSubfolders(programFolder_, folders);
    for (const std::string& entry : folders) {
      if (IsBackupItself(entry) || IsKeptInPlace(NameOfPath(entry))) continue;
      const std::string_view name = NameOfPath(entry);
      if (IsBackupFolderName(name)) OfferOlderBackupForDeletion(entry, name);
      if (!MoveIntoBackup(entry, backupFolder_)) return false;
    }
    return true;
  }

  bool MoveFiles() {
    std::vector<std::string> files;
    ListFilesInFolder(programFolder_, files);
    for (const std::string& entry : files) {
      if (IsBackupItself(entry) || IsKeptInPlace(NameOfPath(entry))) continue;
      if (!MoveIntoBackup(entry, backupFolder_)) return false;
    }
    return true;
  }

  // The listings pass over a folder they cannot read, and an entry left behind that way would
  // later be replaced with no copy kept: every entry the update began with must now be gone, or
  // be one that stays.
  bool NothingLeftBehind(const UpdateJournal& journal) const {
    const std::optional<platform::FileNameSet> left = NamesInFolder(programFolder_);
    if (!left) return false;
    for (const std::string& name : *left) {
      if (journal.presentNames.contains(name) && !IsKeptInPlace(name) &&
          !platform::SameFileName(name, journal.backupName))
        return false;
    }
    return true;
  }

 private:
  bool IsBackupItself(const std::string& entry) const {
    return platform::SameFileName(entry, platform::WithoutTrailingBackslashes(backupFolder_));
  }

  void OfferOlderBackupForDeletion(const std::string& entry, std::string_view name) {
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

bool IsKeptInPlace(std::string_view name) {
  return platform::SameFileName(name, kUpdaterExeName) || IsUninstallerFileName(name) || IsTransactionFileName(name);
}

std::optional<UpdateJournal> BeginBackup(TUpdateHost& host, TCheckAndInstallPass& pass) {
  const std::string programFolder = host.UpdaterFolder();
  host.ShowStatus(status::kBackingUp);
  const std::string backupFolder = BackupFolderPath(programFolder, pass.ServerVersion, platform::LocalNow());
  UpdateJournal journal;
  journal.backupName = std::string(NameOfPath(platform::WithoutTrailingBackslashes(backupFolder)));
  journal.version = pass.ServerVersion;
  // Written before the program is stopped, so that a recovery knows whether to start it again.
  journal.programStopped = host.ManagedProgramRuns();
  // A folder of that name that is already there (an older backup, or something planted under its
  // name) holds what is not ours to move back on a rollback.
  if (platform::ReadAttributes(std::string(platform::WithoutTrailingBackslashes(backupFolder)))) return std::nullopt;
  std::optional<platform::FileNameSet> present = NamesInFolder(programFolder);
  if (!present) return std::nullopt;
  journal.presentNames = std::move(*present);
  journal.presentNames.insert(journal.backupName);
  if (!WriteJournal(programFolder, journal)) return std::nullopt;

  if (!host.StopManagedProgram()) {
    // Its files cannot be moved while it runs; it keeps running, and nothing is started.
    RemoveJournal(programFolder);
    host.ShowMessage(std::string(kProgramNotClosedMessage));
    return std::nullopt;
  }
  if (!platform::CreateFolderWithParents(backupFolder)) {
    RemoveJournal(programFolder);
    return std::nullopt;
  }
  return journal;
}

bool MoveInstalledFilesIntoBackup(TUpdateHost& host, TCheckAndInstallPass& pass, const UpdateJournal& journal) {
  BackupPass backup(host, pass, BackupFolderOf(host.UpdaterFolder(), journal));
  return backup.MoveFolders() && backup.MoveFiles() && backup.NothingLeftBehind(journal);
}

std::optional<UpdateJournal> BackUpInstalledFiles(TUpdateHost& host, TCheckAndInstallPass& pass) {
  std::optional<UpdateJournal> journal = BeginBackup(host, pass);
  if (!journal || MoveInstalledFilesIntoBackup(host, pass, *journal)) return journal;
  RollBackUpdate(host.UpdaterFolder(), *journal);
  return std::nullopt;
}

bool KeepReplacedFileInBackup(const std::string& programFolder, const UpdateJournal& journal,
                              const std::string& target) {
  const std::string name(NameOfPath(target));
  if (IsTransactionFileName(name)) return false;
  // Only what the update began with and left in place has an old copy to keep; a file in a folder
  // of the package, or one an earlier entry wrote, has none.
  if (!platform::SameFileName(target, programFolder + name) || !journal.presentNames.contains(name)) return true;
  const std::string backupCopy = BackupFolderOf(programFolder, journal) + name;
  if (platform::ReadAttributes(backupCopy)) return true;
  return platform::MoveWithoutReplacing(target, backupCopy);
}

}  // namespace zura
