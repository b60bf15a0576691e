#include "update/rollback.h"

#include "platform/fs.h"
#include "update/backup.h"
#include "util/file_utils.h"

namespace zura {

namespace {

constexpr std::uint32_t kEveryEntry =
    platform::kAttributeHidden | platform::kAttributeSystem | platform::kAttributeDirectory;

// A journal that names no backup in the folder it lists would have the rollback take the program
// folder itself for the backup.
bool IsUsable(const UpdateJournal& journal) {
  return !journal.backupName.empty() && journal.presentNames.contains(journal.backupName);
}

// Asked only about entries that exist: on Windows a shell delete of a missing path may show the
// shell's own error window in the middle of a rollback.
void RemoveEntry(const std::string& path) {
  if (platform::FileExists(path)) {
    platform::RemoveFileForced(path);
  } else if (platform::FolderExists(path)) {
    ShellDeleteFolder(path);
  } else {
    platform::RemoveFileForced(path);  // a dangling link
  }
}

}  // namespace

std::set<std::string> NamesInFolder(const std::string& folder) {
  std::set<std::string> names;
  platform::SearchFolder(std::string(platform::WithoutTrailingBackslashes(folder)) + "\\*.*", kEveryEntry,
                         [&](const platform::SearchEntry& entry) {
                           if (entry.name != "." && entry.name != "..") names.insert(entry.name);
                         });
  return names;
}

bool RollBackUpdate(const std::string& programFolder, const UpdateJournal& journal) {
  if (!IsUsable(journal)) return false;
  const std::string backupFolder = programFolder + journal.backupName;
  const std::set<std::string> backedUp = NamesInFolder(backupFolder);

  for (const std::string& name : NamesInFolder(programFolder)) {
    if (IsTransactionFileName(name) || name == journal.backupName) continue;
    if (!journal.presentNames.contains(name) || backedUp.contains(name)) RemoveEntry(programFolder + name);
  }
  for (const std::string& name : backedUp) {
    if (!platform::ReadAttributes(programFolder + name))
      MoveListedEntry(backupFolder + "\\" + name, programFolder + name);
  }
  if (platform::FolderExists(backupFolder) && NamesInFolder(backupFolder).empty()) ShellDeleteFolder(backupFolder);
  if (platform::ReadAttributes(backupFolder)) return false;
  return RemoveJournal(programFolder);
}

}  // namespace zura
