#include "update/finish_update.h"

#include <vector>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "update/install_names.h"
#include "update/status_texts.h"
#include "update/update_journal.h"
#include "update/version_check.h"
#include "util/ascii_case.h"
#include "util/file_utils.h"
#include "util/ini_file.h"

namespace zura {

void FlattenTopFolder(const std::string& programFolder, const std::string& packageFileName) {
  const std::string topFolder = programFolder + PackageBaseName(packageFileName) + "\\";
  if (!platform::FolderExists(topFolder)) return;

  std::vector<std::string> entries;
  ListSubfolders(topFolder, entries);
  for (const std::string& folder : entries) ShellMoveFolder(folder + "\\", programFolder);

  entries.clear();
  ListFilesInFolder(topFolder, entries);
  for (const std::string& file : entries) {
    platform::MoveWithoutReplacing(file, programFolder + std::string(NameOfPath(file)));
  }
  ShellDeleteFolder(topFolder);
}

void RestoreLinksList(const std::string& programFolder, const TLinksList& links) {
  if (links.Lines.empty()) return;
  // A copy that came with the package gives way to the user's lines.
  platform::DeleteSingleFile(LinksFilePath(programFolder));
  std::string text;
  for (const std::string& line : links.Lines) text.append(line).append("\r\n");
  platform::WriteFileReplacing(programFolder + "links.txt", EncodeText(text, links.Encoding));
}

void FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  const std::string programFolder = host.UpdaterFolder();
  FlattenTopFolder(programFolder, pass.PackageItem->FileName);
  RestoreLinksList(programFolder, pass.LinksList);

  host.ShowStatus(status::kDone);

  // Every new file goes to the disk first (each was flushed as it was unpacked; this waits for all
  // of them at once), then the record, flushed as it is saved: removing the journal is the commit
  // point, after which no start rolls the update back. The program starts only then, so that a
  // recovery never takes files from under it.
  platform::CommitToDisk(programFolder);
  IniFile record(InstallationRecordPath(host.UpdaterExePath()));
  record.WriteString(kRecordSection, kInstalledVersionKey, pass.ServerVersion);
  record.WriteString(kRecordSection, kLastUpdateCheckedKey, platform::FormatUserDateTime(platform::LocalNow()));
  record.Save();
  RemoveJournal(programFolder);

  host.StartManagedProgram();

  ArmFinalTick(host);
}

}  // namespace zura
