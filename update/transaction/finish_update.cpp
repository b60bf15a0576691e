#include "update/transaction/finish_update.h"

#include <exception>

#include "platform/fs.h"
#include "platform/locale.h"
#include "update/check/version_check.h"
#include "update/status_texts.h"
#include "update/transaction/folder_names.h"
#include "update/transaction/install_names.h"
#include "util/ini_file.h"

namespace zura {

bool MoveStagedEntriesIntoPlace(UpdateTransaction& transaction, const std::string& stagingFolder) {
  const std::optional<platform::FileNameSet> staged = NamesInFolder(stagingFolder);
  if (!staged || !transaction.WillAdd(*staged)) return false;
  for (const std::string& name : *staged) {
    const std::string target = transaction.ProgramFolder() + name;
    if (platform::ReadAttributes(target) && (!transaction.BeforeReplacing(target) || platform::ReadAttributes(target))) {
      return false;
    }
    if (!platform::MoveWithoutReplacing(stagingFolder + name, target)) return false;
  }
  // Empty now; what cannot go now goes with the transaction's files.
  platform::RemoveEmptyFolder(std::string(platform::WithoutTrailingBackslashes(stagingFolder)));
  return true;
}

FinishOutcome FinishUpdate(TUpdateHost& host, TCheckAndInstallPass& pass, UpdateTransaction& transaction,
                           UpdateUnderWay& underWay) {
  const std::string recordPath = InstallationRecordPath(host.UpdaterExePath());
  if (!transaction.WillAdd(std::string(NameOfPath(recordPath)))) return FinishOutcome::RollBack;
  try {
    host.ShowStatus(status::kDone);
    // Every new file is on the disk before the commit (the staged ones were handed to it while the
    // program still ran; the commit waits for them and for the renames), the record too, flushed
    // as it is saved. The program starts only after the commit, so that a recovery never takes
    // files from under it.
    IniFile record(recordPath);
    record.WriteString(kRecordSection, kInstalledVersionKey, pass.ServerVersion);
    record.WriteString(kRecordSection, kLastUpdateCheckedKey, platform::FormatUserDateTime(platform::LocalNow()));
    record.Save();
  } catch (const std::exception& error) {
    // A full disk, say: the update is not whole without the record.
    host.ShowErrorBox(error.what());
    return FinishOutcome::RollBack;
  }
  switch (transaction.Commit()) {
    case CommitMark::Written:
      break;
    case CommitMark::NotWritten:
      return FinishOutcome::RollBack;
    case CommitMark::Undecided:
      return FinishOutcome::LeftToRecovery;
  }
  underWay.End();
  transaction.Finish();

  host.StartManagedProgram();
  ArmFinalTick(host);
  return FinishOutcome::Done;
}

}  // namespace zura
