/*
 * Picks the older backup folders that may go by asking the user, and later deletes exactly the
 * names picked, so asking and deleting can happen at different times.
 */
#include "update/transaction/older_backups.h"

#include <vector>

#include "update/transaction/install_names.h"
#include "util/file_utils.h"

namespace zura {

namespace {

std::string OlderBackupQuestion(std::string_view name) {
  std::string question = "Older backup detected:\r\n";
  question.append(name).append("\r\nWould you like to delete it?");
  return question;
}

}  // namespace

platform::FileNameSet AskWhichOlderBackupsToDelete(const std::string& programFolder, TCheckAndInstallPass& pass) {
  std::vector<std::string> folders;
  ListSubfolders(programFolder, folders);
  platform::FileNameSet letGo;
  for (const std::string& entry : folders) {
    const std::string_view name = NameOfPath(entry);
    if (!IsBackupFolderName(name)) continue;
    // The flag lives in the pass, so one already set on entry skips every question. With three
    // backups, No then Yes keeps the first and lets the other two go.
    if (!pass.DeleteOlderBackups) {
      if (!ConfirmYesNo(OlderBackupQuestion(name))) continue;
      pass.DeleteOlderBackups = true;
    }
    letGo.insert(std::string(name));
  }
  return letGo;
}

void DeleteOlderBackups(const std::string& programFolder, const platform::FileNameSet& names) {
  // The name is appended directly, so programFolder must end with a backslash.
  for (const std::string& name : names) ShellDeleteFolder(programFolder + name);
}

}  // namespace zura
