#include "update/transaction/backup.h"

#include <vector>

#include "platform/file_trust.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "util/file_utils.h"

namespace zura {

namespace {

constexpr std::string_view kProgramNotClosedMessage =
    "ZuRa program could not be closed.\r\nThe update will be tried again next time.";

// False when the entry is still there afterwards. One that is gone counts as moved: a folder that
// both listings name and that the folder pass moved.
bool MoveIntoBackup(const std::string& entry, const std::string& backupFolder) {
  MoveListedEntry(entry, backupFolder + std::string(NameOfPath(entry)));
  return !platform::ReadAttributes(entry);
}

class BackupPass {
 public:
  BackupPass(std::string programFolder, std::string backupFolder, const platform::FileNameSet& letGo)
      : programFolder_(std::move(programFolder)), backupFolder_(std::move(backupFolder)), letGo_(letGo) {}

  // Both stop at the first entry that cannot be moved.
  bool MoveFolders() {
    std::vector<std::string> folders;
    ListSubfolders(programFolder_, folders);
    return MoveAll(folders);
  }

  bool MoveFiles() {
    std::vector<std::string> files;
    ListFilesInFolder(programFolder_, files);
    return MoveAll(files);
  }

  // The listings pass over a folder they cannot read, and an entry left behind that way would
  // later be replaced with no copy kept: every entry the update began with must now be gone, or
  // be one that stays.
  bool NothingLeftBehind(const UpdateJournal& journal) const {
    const std::optional<platform::FileNameSet> left = NamesInFolder(programFolder_);
    if (!left) return false;
    for (const std::string& name : *left) {
      if (journal.presentNames.contains(name) && !Stays(name) && !platform::SameFileName(name, journal.backupName))
        return false;
    }
    return true;
  }

 private:
  bool MoveAll(const std::vector<std::string>& entries) const {
    for (const std::string& entry : entries) {
      if (IsBackupItself(entry) || Stays(NameOfPath(entry))) continue;
      if (!MoveIntoBackup(entry, backupFolder_)) return false;
    }
    return true;
  }

  bool Stays(std::string_view name) const { return IsKeptInPlace(name) || letGo_.contains(std::string(name)); }

  bool IsBackupItself(const std::string& entry) const {
    return platform::SameFileName(entry, platform::WithoutTrailingBackslashes(backupFolder_));
  }

  const std::string programFolder_;
  const std::string backupFolder_;
  const platform::FileNameSet& letGo_;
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

std::optional<UpdateJournal> BeginBackup(TUpdateHost& host, const TCheckAndInstallPass& pass) {
  const std::string programFolder = host.UpdaterFolder();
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
  // Made new here, with rights that let nobody less privileged put anything into it: one that
  // appeared meanwhile (its name is in the journal) holds what is not ours to move back on a
  // rollback.
  if (platform::CreateTrustedFolder(backupFolder) != platform::TrustedFolderOutcome::Created) {
    RemoveJournal(programFolder);
    return std::nullopt;
  }
  return journal;
}

bool MoveInstalledFilesIntoBackup(const std::string& programFolder, const UpdateJournal& journal,
                                  const platform::FileNameSet& olderBackupsLetGo) {
  BackupPass backup(programFolder, BackupFolderOf(programFolder, journal), olderBackupsLetGo);
  return backup.MoveFolders() && backup.MoveFiles() && backup.NothingLeftBehind(journal);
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
