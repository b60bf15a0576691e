#include "update/transaction/finish_update.h"

#include <exception>
#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "update/staging/durable_copy.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "update/package/package_layout.h"
#include "update/transaction/rollback.h"
#include "update/status_texts.h"
#include "update/check/version_check.h"
#include "util/file_utils.h"
#include "util/ini_file.h"

namespace zura {

namespace {

class Flattening {
 public:
  Flattening(UpdateTransaction& transaction, std::string topFolder, platform::FileNameSet rootNames)
      : transaction_(transaction),
        programFolder_(transaction.ProgramFolder()),
        topFolder_(std::move(topFolder)),
        rootNames_(std::move(rootNames)) {}

  bool Run() {
    std::vector<std::string> entries;
    ListSubfolders(topFolder_, entries);
    for (const std::string& folder : entries) {
      if (!BringUp(folder, [&] { return ShellMoveFolder(folder + "\\", programFolder_); })) return false;
    }
    entries.clear();
    // Also the folders that only look like files to the listing (hidden, system, read-only): a
    // rename within one volume moves those too.
    ListFilesInFolder(topFolder_, entries);
    for (const std::string& entry : entries) {
      const std::string destination = programFolder_ + std::string(NameOfPath(entry));
      if (!BringUp(entry, [&] { return platform::MoveWithoutReplacing(entry, destination); })) return false;
    }
    // The listings pass over what they cannot read; the top folder must now be empty.
    const std::optional<platform::FileNameSet> left = NamesInFolder(topFolder_);
    return left && left->empty() && platform::RemoveEmptyFolder(topFolder_);
  }

 private:
  template <typename Move>
  bool BringUp(const std::string& entry, const Move& move) {
    const std::string name(NameOfPath(entry));
    const std::string destination = programFolder_ + name;
    if (platform::ReadAttributes(destination)) {
      // The package's own root entry of that name stays, as it always has, and this one goes.
      if (rootNames_.contains(name)) return RemoveUpdateEntry(programFolder_, entry);
      // Otherwise it is a file the backup kept in place: into the backup it goes first.
      if (!transaction_.BeforeReplacing(destination) || platform::ReadAttributes(destination)) return false;
    }
    return move();
  }

  UpdateTransaction& transaction_;
  const std::string& programFolder_;
  const std::string topFolder_;
  const platform::FileNameSet rootNames_;
};

std::string ParentOf(const std::string& path) {
  const size_t separator = path.rfind('\\');
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

bool FlattenTopFolder(UpdateTransaction& transaction, const std::string& packageFileName,
                      const zip::UnpackResult& unpacked) {
  const std::string topFolderName = PackageBaseName(packageFileName);
  const std::string topFolder = transaction.ProgramFolder() + topFolderName;
  if (!platform::FolderExists(topFolder)) return true;
  std::vector<std::string> entryNames;
  for (const zip::EntryReport& entry : unpacked.entries) entryNames.push_back(entry.name);
  return Flattening(transaction, topFolder, RootNamesOf(entryNames, packageFileName)).Run();
}

bool RestoreLeftOutEntries(UpdateTransaction& transaction, const std::string& packageFileName,
                           const zip::UnpackResult& unpacked) {
  for (const zip::EntryReport& entry : unpacked.entries) {
    if (entry.outcome == zip::EntryOutcome::Extracted) continue;
    const std::optional<std::string> relative = FinalRelativePath(entry.name, packageFileName);
    if (!relative) continue;
    const std::string oldCopy = transaction.BackupFolder() + *relative;
    const std::string target = transaction.ProgramFolder() + *relative;
    // Only a file that was installed has a copy to bring back, and only where nothing took its place.
    if (!platform::FileExists(oldCopy) || platform::ReadAttributes(target)) continue;
    if (!platform::CreateFolderWithParents(ParentOf(target)) || !CopyFileDurably(oldCopy, target)) return false;
  }
  return true;
}

void RestoreLinksList(const std::string& programFolder, const TLinksList& links) {
  if (links.Lines.empty()) return;
  // A copy that came with the package gives way to the user's lines.
  platform::DeleteSingleFile(LinksFilePath(programFolder));
  std::string text;
  for (const std::string& line : links.Lines) text.append(line).append("\r\n");
  platform::WriteFileReplacing(programFolder + "links.txt", EncodeText(text, links.Encoding));
}

bool FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass, UpdateTransaction& transaction,
                  const zip::UnpackResult& unpacked, UpdateUnderWay& underWay) {
  const std::string programFolder = host.UpdaterFolder();
  const std::string recordPath = InstallationRecordPath(host.UpdaterExePath());
  if (!FlattenTopFolder(transaction, pass.PackageItem->FileName, unpacked) ||
      !RestoreLeftOutEntries(transaction, pass.PackageItem->FileName, unpacked) ||
      !transaction.WillAdd(platform::FileNameSet{"links.txt", std::string(NameOfPath(recordPath))})) {
    return false;
  }
  try {
    RestoreLinksList(programFolder, pass.LinksList);
    host.ShowStatus(status::kDone);
    // Every new file goes to the disk before the commit (each was flushed as it was unpacked; the
    // commit waits for all of them at once), the record too, flushed as it is saved. The program
    // starts only after the commit, so that a recovery never takes files from under it.
    IniFile record(recordPath);
    record.WriteString(kRecordSection, kInstalledVersionKey, pass.ServerVersion);
    record.WriteString(kRecordSection, kLastUpdateCheckedKey, platform::FormatUserDateTime(platform::LocalNow()));
    record.Save();
  } catch (const std::exception& error) {
    // A full disk, say: the update is not whole without the record and the user's links.
    host.ShowErrorBox(error.what());
    return false;
  }
  if (!transaction.Commit()) return false;
  underWay.End();
  transaction.Finish();

  host.StartManagedProgram();
  ArmFinalTick(host);
  return true;
}

}  // namespace zura
