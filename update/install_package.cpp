#include "update/install_package.h"

#include <exception>
#include <optional>
#include <vector>

#include "platform/fs.h"
#include "platform/ui/dialogs.h"
#include "update/backup.h"
#include "update/finish_update.h"
#include "update/install_names.h"
#include "update/package_manifest.h"
#include "update/package_signature.h"
#include "update/rollback.h"
#include "update/signed_package.h"
#include "update/status_texts.h"
#include "update/version_check.h"
#include "update/version_text.h"
#include "util/file_utils.h"
#include "zip/archive_source.h"
#include "zip/unpack.h"
#include "zip/zip_error.h"

namespace zura {

namespace {

// The archive's two questions, put to the user in modal boxes.
class UserUnpackQuestions : public zip::UnpackQuestions {
 public:
  UserUnpackQuestions(std::string caption, const ReplaceGuard& beforeReplacing)
      : caption_(std::move(caption)), beforeReplacing_(beforeReplacing) {}

  zip::FailureAnswer AskEntryFailure(const std::string& text) override {
    using platform::ui::DialogResult;
    switch (platform::ui::ShowDialog(caption_, text, platform::ui::DialogIcon::Warning,
                                     platform::ui::DialogButtons::AbortRetryIgnore)) {
      case DialogResult::Retry: return zip::FailureAnswer::Retry;
      case DialogResult::Ignore: return zip::FailureAnswer::Ignore;
      default: return zip::FailureAnswer::Abort;
    }
  }

  std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt) override {
    return platform::ui::AskPassword(caption, prompt, zip::kPasswordMaxLength);
  }

  bool BeforeReplacing(const std::string& target) override { return !beforeReplacing_ || beforeReplacing_(target); }

 private:
  std::string caption_;
  const ReplaceGuard& beforeReplacing_;
};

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

// Checks the signature and unpacks through one handle, held from the check to the end of the
// unpacking: others may read the package meanwhile, but on Windows nobody may write, rename or
// delete it, and on either system the bytes unpacked are the bytes checked. The package's name is
// the listed one, which the version check compared and the record will keep, so the signature
// must be for that very version. The signature covers the manifest, so the unpacking holds every
// entry to it: only the entries it lists, each with the content it lists. The manifest itself is
// never unpacked. Failed when the package is refused or cannot be read; the user has been told
// why.
zip::UnpackOutcome CheckAndUnpackHeldPackage(TUpdateHost& host, const TCheckAndInstallPass& pass,
                                             const std::string& packageFile, const std::string& publicKey,
                                             const ReplaceGuard& beforeReplacing) {
  std::optional<platform::ReadOnlyFile> package;
  try {
    package = platform::ReadOnlyFile::Open(packageFile);
    if (!package) throw zip::FileNotFoundError(packageFile);
  } catch (const std::exception& error) {
    host.ShowMessage("Exception: " + std::string(error.what()));
    return zip::UnpackOutcome::Failed;
  }
  // The package is started with administrative rights once unpacked: nothing of it is unpacked
  // unless the vendor signed it, for this release.
  const zip::OpenFileSource source(*package);
  std::vector<zip::ExpectedEntry> expectedEntries;
  zip::UnpackOptions options{.reservedName = std::string(update::kPackageManifestName), .expectedEntries = nullptr};
  if (!publicKey.empty()) {
    try {
      const update::SignedPackage signedPackage =
          update::VerifySignedPackage(source, packageFile, publicKey, ListedRelease(pass.PackageItem->FileName));
      expectedEntries = update::ExpectedEntriesOf(signedPackage.manifest);
      options.expectedEntries = &expectedEntries;
    } catch (const std::exception& error) {
      host.ShowErrorBox(error.what());
      return zip::UnpackOutcome::Failed;
    }
  }
  host.PackageChecked(packageFile);

  UserUnpackQuestions questions(host.ApplicationTitle(), beforeReplacing);
  const zip::UnpackResult result =
      zip::Unpack(source, std::string(platform::WithoutTrailingBackslashes(host.UpdaterFolder())), questions, options);
  if (result.outcome == zip::UnpackOutcome::Failed) host.ShowMessage("Exception: " + result.errorMessage);
  return result.outcome;
}

}  // namespace

bool DownloadAndUnpackPackage(TUpdateHost& host, TCheckAndInstallPass& pass, const std::string& publicKey,
                              const ReplaceGuard& beforeReplacing) {
  const std::string programFolder = host.UpdaterFolder();
  const std::string& name = pass.PackageItem->FileName;
  const std::string packageFile = programFolder + name;

  host.ShowStatus(status::Downloading(name));
  host.PassProgressBar().SetPosition(0);
  host.PassProgressBar().SetVisible(true);
  try {
    host.SelectedStorage()->Download(*pass.PackageItem, packageFile);
  } catch (const std::exception& error) {
    host.PassProgressBar().SetVisible(false);
    host.ShowErrorBox(error.what());
    platform::DeleteSingleFile(packageFile);
    return false;
  }
  host.PassProgressBar().SetVisible(false);
  host.ShowStatus(status::Extracting(name));

  const zip::UnpackOutcome outcome = CheckAndUnpackHeldPackage(host, pass, packageFile, publicKey, beforeReplacing);
  platform::DeleteSingleFile(packageFile);
  return outcome == zip::UnpackOutcome::Completed;
}

void RunCheckAndInstall(TUpdateHost& host, TCheckAndInstallPass& pass) {
  CheckForUpdate(host, pass);
  if (!pass.UpdateNeeded) {
    EndPassWithoutUpdate(host, pass);
    return;
  }
  // Read before anything moves: a build without its key must fail with the installation intact.
  const std::string publicKey = host.PackagePublicKey();
  const std::string programFolder = host.UpdaterFolder();
  const std::optional<UpdateJournal> journal = BackUpInstalledFiles(host, pass);
  if (!journal) {
    EndFailedUpdate(host, pass);
    return;
  }
  const ReplaceGuard keepReplacedFile = [&](const std::string& target) {
    return KeepReplacedFileInBackup(programFolder, *journal, target);
  };
  if (DownloadAndUnpackPackage(host, pass, publicKey, keepReplacedFile)) {
    FinishUpdate(host, pass);
    return;
  }
  // Where the rollback cannot finish, the journal stays and the next start tries again.
  RollBackUpdate(programFolder, *journal);
  EndFailedUpdate(host, pass);
}

}  // namespace zura
