#include "update/check_and_install.h"

#include <exception>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "storage/kept_part.h"
#include "update/transaction/backup.h"
#include "update/transaction/finish_update.h"
#include "update/transaction/install_names.h"
#include "update/package/package_layout.h"
#include "update/package/package_manifest.h"
#include "update/package/package_signature.h"
#include "update/fetch/partial_download.h"
#include "update/package/signed_package.h"
#include "update/status_texts.h"
#include "update/update_cancellation.h"
#include "update/transaction/update_journal.h"
#include "update/staging/user_unpack_questions.h"
#include "update/check/version_check.h"
#include "update/check/version_text.h"
#include "zip/archive_source.h"
#include "zip/directory.h"
#include "zip/unpack.h"
#include "zip/zip_error.h"

namespace zura {

namespace {

// The update did not happen, and the folder is as it was: the program comes back as after a check
// that found no update, and the pass ends as one that could not load the server files.
void EndFailedUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  pass.ProgramWasRunning = false;
  pass.ServerFilesMissing = true;
  EndPassWithoutUpdate(host, pass);
}

// The release a package listed under this name must be signed for. A name without the program's
// name carries no version, and no signature names an empty one.
update::PackageRelease ListedRelease(const std::string& listedName) {
  return {std::string(update::kPackageProduct), PackageNameVersion(listedName).value_or("")};
}

std::vector<std::string> EntryNames(const std::vector<zip::ZipEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const zip::ZipEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Unpacks a checked package's entries, held to its signed manifest (when it has one: a build made
// to accept unsigned packages has no key), after telling the journal what they add at the top of
// the folder, so that a rollback removes exactly that. Nothing when the update must be rolled
// back; the user has been told why.
std::optional<zip::UnpackResult> UnpackCheckedPackage(TUpdateHost& host, const TCheckAndInstallPass& pass,
                                                      const zip::ArchiveSource& source,
                                                      const update::SignedPackage* signedPackage,
                                                      UpdateTransaction& transaction,
                                                      const std::map<std::uint64_t, std::string>* localCopies) {
  zip::UnpackOptions options{.reservedName = std::string(update::kPackageManifestName)};
  std::vector<zip::ExpectedEntry> expectedEntries;
  std::vector<zip::ZipEntry> entries;
  if (signedPackage != nullptr) {
    expectedEntries = update::ExpectedEntriesOf(signedPackage->manifest);
    options.expectedEntries = &expectedEntries;
    options.entries = &signedPackage->entries;
    entries = signedPackage->entries;
  } else {
    // An unsigned package that cannot be read this far is left to the unpacking, which reports it
    // as it always has.
    try {
      entries = zip::ReadDirectory(source);
      std::erase_if(entries, [&](const zip::ZipEntry& entry) { return entry.rawName == options.reservedName; });
    } catch (const std::exception&) {
    }
  }
  if (!transaction.WillAdd(TopLevelNamesOf(EntryNames(entries), pass.PackageItem->FileName))) return std::nullopt;

  UserUnpackQuestions questions(host.ApplicationTitle(), transaction, localCopies);
  zip::UnpackResult result = zip::Unpack(
      source, std::string(platform::WithoutTrailingBackslashes(host.UpdaterFolder())), questions, options);
  if (result.outcome == zip::UnpackOutcome::Failed) host.ShowMessage("Exception: " + result.errorMessage);
  if (result.outcome != zip::UnpackOutcome::Completed) return std::nullopt;
  return result;
}

// Checks the signature and unpacks through one handle, held from the check to the end of the
// unpacking: others may read the package meanwhile, but on Windows nobody may write, rename or
// delete it, and on either system the bytes unpacked are the bytes checked. The package's name is
// the listed one, which the version check compared and the record will keep, so the signature
// must be for that very version. The signature covers the manifest, so the unpacking holds every
// entry to it: only the entries it lists, each with the content it lists. The manifest itself is
// never unpacked.
std::optional<zip::UnpackResult> CheckAndUnpackHeldPackage(TUpdateHost& host, const TCheckAndInstallPass& pass,
                                                           const std::string& packageFile,
                                                           const std::string& publicKey,
                                                           UpdateTransaction& transaction) {
  std::optional<platform::ReadOnlyFile> package;
  try {
    package = platform::ReadOnlyFile::Open(packageFile);
    if (!package) throw zip::FileNotFoundError(packageFile);
  } catch (const std::exception& error) {
    host.ShowMessage("Exception: " + std::string(error.what()));
    return std::nullopt;
  }
  // The package is started with administrative rights once unpacked: nothing of it is unpacked
  // unless the vendor signed it, for this release.
  const zip::OpenFileSource source(*package);
  std::optional<update::SignedPackage> signedPackage;
  if (!publicKey.empty()) {
    try {
      signedPackage =
          update::VerifySignedPackage(source, packageFile, publicKey, ListedRelease(pass.PackageItem->FileName));
    } catch (const std::exception& error) {
      host.ShowErrorBox(error.what());
      return std::nullopt;
    }
  }
  host.PackageChecked(packageFile);
  return UnpackCheckedPackage(host, pass, source, signedPackage ? &*signedPackage : nullptr, transaction, nullptr);
}

// Where the installed file lies that an entry replaces: in the backup, or, for the files the
// backup kept in place, still in the program folder.
update::InstalledFileOf InstalledFiles(const UpdateTransaction& transaction) {
  return [&transaction](const std::string& relative) -> std::optional<std::string> {
    const std::string backedUp = transaction.BackupFolder() + relative;
    if (platform::FileExists(backedUp)) return backedUp;
    const std::string keptInPlace = transaction.ProgramFolder() + relative;
    if (relative.find('\\') == std::string::npos && IsKeptInPlace(relative) && platform::FileExists(keptInPlace)) {
      return keptInPlace;
    }
    return std::nullopt;
  };
}

// Only what changed, when the package is signed and listed with its revision, and no whole
// download of this very revision waits to be continued (which costs less than reading the tail
// again). Nothing when that path cannot be taken or does not check: the whole package then.
std::optional<update::PartialPackage> TryChangedEntriesOnly(TUpdateHost& host, const TCheckAndInstallPass& pass,
                                                            const std::string& publicKey,
                                                            const UpdateTransaction& transaction,
                                                            const std::string& packageFile) {
  const storage::TCloudItem& item = *pass.PackageItem;
  if (publicKey.empty() || storage::KeptPartNamesItem(transaction.ProgramFolder() + kKeptDownloadName, item)) {
    return std::nullopt;
  }
  platform::ui::MessagePumpThrottle messagePump;
  try {
    return update::DownloadChangedEntries(*host.SelectedStorage(), item, publicKey, ListedRelease(item.FileName),
                                          InstalledFiles(transaction), packageFile,
                                          [&messagePump] { messagePump.Breathe(); });
  } catch (const update::PartialDownloadRefused&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<zip::UnpackResult> DownloadAndUnpackPackage(TUpdateHost& host, TCheckAndInstallPass& pass,
                                                          const std::string& publicKey,
                                                          UpdateTransaction& transaction) {
  const std::string programFolder = host.UpdaterFolder();
  const std::string& name = pass.PackageItem->FileName;
  const std::string packageFile = programFolder + name;
  if (!transaction.WillAdd(name)) return std::nullopt;

  host.ShowStatus(status::Downloading(name));
  host.PassProgressBar().SetPosition(0);
  host.PassProgressBar().SetVisible(true);
  std::optional<update::PartialPackage> partial = TryChangedEntriesOnly(host, pass, publicKey, transaction, packageFile);
  if (!partial) {
    try {
      // Cut off by a kill, a logoff or a power cut, the download is continued by the next run.
      host.SelectedStorage()->Download(*pass.PackageItem, packageFile, programFolder + kKeptDownloadName);
    } catch (const std::exception& error) {
      host.PassProgressBar().SetVisible(false);
      host.ShowErrorBox(error.what());
      platform::DeleteSingleFile(packageFile);
      return std::nullopt;
    }
  }
  host.PassProgressBar().SetVisible(false);
  host.ShowStatus(status::Extracting(name));

  std::optional<zip::UnpackResult> result;
  if (partial) {
    host.PackageChecked(packageFile);
    result = UnpackCheckedPackage(host, pass, partial->pieces->Source(), &partial->plan.signedPackage, transaction,
                                  &partial->plan.localCopies);
    partial.reset();  // closes the package file before it is deleted
  } else {
    result = CheckAndUnpackHeldPackage(host, pass, packageFile, publicKey, transaction);
  }
  platform::DeleteSingleFile(packageFile);
  return result;
}

void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass) {
  CheckForUpdate(host, pass);
  if (!pass.UpdateNeeded) {
    // A download kept from an earlier run belongs to an update that is not due (any more).
    RemoveKeptDownload(host.UpdaterFolder());
    EndPassWithoutUpdate(host, pass);
    return;
  }
  // Read before anything moves: a build without its key must fail with the installation intact.
  const std::string publicKey = host.PackagePublicKey();
  const std::string programFolder = host.UpdaterFolder();

  // From here to the commit, "X" does not end the updater at once: the update is undone first.
  UpdateUnderWay underWay;
  std::optional<UpdateTransaction> transaction;
  try {
    std::optional<UpdateJournal> journal = BeginBackup(host, pass);
    if (!journal) {
      underWay.End();
      EndFailedUpdate(host, pass);
      return;
    }
    transaction.emplace(programFolder, std::move(*journal));
    if (MoveInstalledFilesIntoBackup(host, pass, transaction->Journal())) {
      if (const std::optional<zip::UnpackResult> unpacked =
              DownloadAndUnpackPackage(host, pass, publicKey, *transaction)) {
        if (FinishUpdate(host, pass, *transaction, *unpacked, underWay)) return;
      }
    }
  } catch (const UpdateCancelled&) {
    underWay.End();
    host.PassProgressBar().SetVisible(false);
    // Where the rollback cannot finish, the journal stays and the next start tries again.
    if (transaction && transaction->RollBack() && transaction->Journal().programStopped &&
        !host.ManagedProgramRuns()) {
      host.StartManagedProgram();
    }
    platform::ui::EndProcessAtOnce(0);
  }
  underWay.End();
  // Where the rollback cannot finish, the journal stays and the next start tries again; the
  // program is not started from a half-restored folder meanwhile.
  if (!transaction || transaction->RollBack()) {
    EndFailedUpdate(host, pass);
    return;
  }
  host.ShowStatus(status::kServerFilesMissing);
  ArmFinalTick(host);
}

}  // namespace zura
