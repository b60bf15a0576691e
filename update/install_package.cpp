#include "update/install_package.h"

#include <exception>
#include <optional>

#include "platform/fs.h"
#include "platform/ui/dialogs.h"
#include "update/backup.h"
#include "update/finish_update.h"
#include "update/install_names.h"
#include "update/package_signature.h"
#include "update/rollback.h"
#include "update/status_texts.h"
#include "update/version_check.h"
#include "util/file_utils.h"
#include "zip/unpack.h"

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

  // The package is started with administrative rights once unpacked: nothing of it is unpacked
  // unless the vendor signed it.
  if (!publicKey.empty()) {
    try {
      update::VerifyPackageSignature(packageFile, publicKey);
    } catch (const std::exception& error) {
      host.ShowErrorBox(error.what());
      platform::DeleteSingleFile(packageFile);
      return false;
    }
  }

  UserUnpackQuestions questions(host.ApplicationTitle(), beforeReplacing);
  const zip::UnpackResult result =
      zip::Unpack(packageFile, std::string(platform::WithoutTrailingBackslashes(programFolder)), questions);
  if (result.outcome == zip::UnpackOutcome::Failed) host.ShowMessage("Exception: " + result.errorMessage);
  platform::DeleteSingleFile(packageFile);
  return result.outcome == zip::UnpackOutcome::Completed;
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
