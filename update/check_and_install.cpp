#include "update/check_and_install.h"

#include <exception>
#include <optional>

#include "platform/fs.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "update/check/version_check.h"
#include "update/check/version_text.h"
#include "update/fetch/fetch_package.h"
#include "update/package/package_signature.h"
#include "update/staging/stage_installation.h"
#include "update/staging/staging_folder.h"
#include "update/status_texts.h"
#include "update/transaction/backup.h"
#include "update/transaction/finish_update.h"
#include "update/transaction/older_backups.h"
#include "update/transaction/update_journal.h"
#include "update/update_cancellation.h"

namespace zura {

namespace {

// The update did not happen, and the installation is as it was: the program comes back as after a
// check that found no update, and the pass ends as one that could not load the server files.
void EndFailedUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  host.PassProgressBar().SetVisible(false);
  pass.ProgramWasRunning = false;
  pass.ServerFilesMissing = true;
  EndPassWithoutUpdate(host, pass);
}

// The release a package listed under this name must be signed for. A name without the program's
// name carries no version, and no signature names an empty one.
update::PackageRelease ListedRelease(const std::string& listedName) {
  return {std::string(update::kPackageProduct), PackageNameVersion(listedName).value_or("")};
}

// The phases before the swap, while the program runs: the package fetched (its tail checked
// first) and the new installation staged. True when the staging folder holds it; false when the
// update is off, the user told why, and the installation untouched.
bool FetchAndStage(TUpdateHost& host, TCheckAndInstallPass& pass, const std::string& publicKey) {
  const std::string programFolder = host.UpdaterFolder();
  const storage::TCloudItem& item = *pass.PackageItem;
  platform::ui::MessagePumpThrottle messagePump;
  update::FetchRequest request{
      .storage = *host.SelectedStorage(),
      .item = item,
      .publicKey = publicKey,
      .release = ListedRelease(item.FileName),
      // Nothing has moved yet: an installed file lies where the new one will.
      .installedFileOf = [&programFolder](const std::string& relative) -> std::optional<std::string> {
        const std::string installed = programFolder + relative;
        if (platform::FileExists(installed)) return installed;
        return std::nullopt;
      },
      .packagePath = PackageFileOf(programFolder),
      .keptPartPath = programFolder + kKeptDownloadName,
      .wholeOnly = false,
      .breathe = [&messagePump] { messagePump.Breathe(); },
  };
  const StagingRequest staging{.programFolder = programFolder,
                               .packageFileName = item.FileName,
                               .links = pass.LinksList,
                               .caption = host.ApplicationTitle()};
  const auto showMessage = [&host](const std::string& text) { host.ShowMessage(text); };

  for (;;) {
    host.ShowStatus(status::Downloading(item.FileName));
    host.PassProgressBar().SetPosition(0);
    host.PassProgressBar().SetVisible(true);
    std::optional<update::FetchedPackage> package;
    try {
      package.emplace(update::FetchPackage(request));
    } catch (const std::exception& error) {
      // A package the vendor did not sign, a line that broke, a full disk.
      host.PassProgressBar().SetVisible(false);
      host.ShowErrorBox(error.what());
      return false;
    }
    host.PassProgressBar().SetVisible(false);
    host.ShowStatus(status::Extracting(item.FileName));
    host.PackageChecked(request.packagePath);
    const StagingOutcome outcome = StageInstallation(staging, *package, showMessage);
    package.reset();  // closes the package file before it is removed
    platform::RemoveFileForced(request.packagePath);
    if (outcome == StagingOutcome::Staged) return true;
    if (outcome == StagingOutcome::Failed || request.wholeOnly) return false;
    // An entry taken from the parts read or from an installed file did not unpack (the program
    // changed that file meanwhile, say): the whole package, once.
    request.wholeOnly = true;
  }
}

// How the swap ended.
enum class SwapOutcome {
  Done,            // the new installation is in place, committed, and the program started
  Failed,          // rolled back (or never begun): the installation is as it was
  LeftToRecovery,  // neither could be finished; the journal stays for the next start
};

SwapOutcome RollBackSwap(std::optional<UpdateTransaction>& transaction) {
  // Where the rollback cannot finish, the journal stays and the next start tries again; the
  // program is not started from a half-restored folder meanwhile.
  if (!transaction || transaction->RollBack()) return SwapOutcome::Failed;
  return SwapOutcome::LeftToRecovery;
}

// The program is stopped only for this: the backup by renames, the staged entries moved in by
// renames, the record and the commit, then it starts again.
SwapOutcome Swap(TUpdateHost& host, TCheckAndInstallPass& pass, const platform::FileNameSet& olderBackupsLetGo) {
  const std::string programFolder = host.UpdaterFolder();
  // From here to the commit, "X" does not end the updater at once: the update is undone first.
  UpdateUnderWay underWay;
  std::optional<UpdateTransaction> transaction;
  try {
    std::optional<UpdateJournal> journal = BeginBackup(host, pass);
    if (!journal) return SwapOutcome::Failed;
    transaction.emplace(programFolder, std::move(*journal));
    if (MoveInstalledFilesIntoBackup(programFolder, transaction->Journal(), olderBackupsLetGo) &&
        MoveStagedEntriesIntoPlace(*transaction, StagingFolderOf(programFolder))) {
      switch (FinishUpdate(host, pass, *transaction, underWay)) {
        case FinishOutcome::Done:
          DeleteOlderBackups(programFolder, olderBackupsLetGo);
          return SwapOutcome::Done;
        case FinishOutcome::RollBack:
          break;
        case FinishOutcome::LeftToRecovery:
          underWay.End();
          return SwapOutcome::LeftToRecovery;
      }
    }
  } catch (const UpdateCancelled&) {
    underWay.End();
    if (RollBackSwap(transaction) == SwapOutcome::Failed) {
      RemoveStagingLeftovers(programFolder);
      if (transaction && transaction->Journal().programStopped && !host.ManagedProgramRuns()) {
        host.StartManagedProgram();
      }
    }
    platform::ui::EndProcessAtOnce(0);
  } catch (const std::exception& error) {
    host.ShowErrorBox(error.what());
  } catch (...) {
    // Not ours to report; the folder still goes back first.
    underWay.End();
    if (!transaction || !transaction->Journal().committed) RollBackSwap(transaction);
    throw;
  }
  underWay.End();
  // Once the mark is written, nothing undoes the update.
  if (transaction && transaction->Journal().committed) return SwapOutcome::Done;
  return RollBackSwap(transaction);
}

void RunUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  // Read before anything else: a build without its key fails with nothing touched.
  const std::string publicKey = host.PackagePublicKey();
  const std::string programFolder = host.UpdaterFolder();

  host.ShowStatus(status::kBackingUp);
  // Asked now, while nothing waits on the answers; they take effect at the swap.
  const platform::FileNameSet olderBackupsLetGo = AskWhichOlderBackupsToDelete(programFolder, pass);
  if (!FetchAndStage(host, pass, publicKey)) {
    RemoveStagingLeftovers(programFolder);
    EndFailedUpdate(host, pass);
    return;
  }
  switch (Swap(host, pass, olderBackupsLetGo)) {
    case SwapOutcome::Done:
      return;
    case SwapOutcome::Failed:
      RemoveStagingLeftovers(programFolder);
      EndFailedUpdate(host, pass);
      return;
    case SwapOutcome::LeftToRecovery:
      host.ShowStatus(status::kServerFilesMissing);
      ArmFinalTick(host);
      return;
  }
}

}  // namespace

void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass) {
  CheckForUpdate(host, pass);
  if (!pass.UpdateNeeded) {
    // A download kept from an earlier run belongs to an update that is not due (any more).
    RemoveKeptDownload(host.UpdaterFolder());
    EndPassWithoutUpdate(host, pass);
    return;
  }
  try {
    RunUpdate(host, pass);
  } catch (const std::exception& error) {
    // Whatever went wrong before the swap (a missing key, the memory for a package) ends as a
    // failed update: the installation was not touched, and the program keeps running. The swap
    // catches its own.
    host.ShowErrorBox(error.what());
    RemoveStagingLeftovers(host.UpdaterFolder());
    EndFailedUpdate(host, pass);
  }
}

}  // namespace zura
