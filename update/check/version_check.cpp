/*
 * Decides whether an update is due by comparing the installation record with the first entry of
 * the storage root. CheckForUpdate fills the shared pass in order: the record gives the installed
 * version, then the listing gives the package and its version. EndPassWithoutUpdate later reads
 * the same flags to pick the final status, and arms the timer for the next tick.
 */
#include "update/check/version_check.h"

#include <stdexcept>

#include "platform/fs.h"
#include "platform/locale.h"
#include "update/transaction/install_names.h"
#include "update/check/package_name.h"
#include "update/status_texts.h"
#include "update/check/version_text.h"
#include "util/ini_file.h"

namespace zura {

namespace {

constexpr unsigned kFinalTickIntervalMs = 1000;
constexpr std::string_view kNoInstalledVersion = "0";

// Without a record an update counts as needed, and InstalledVersion keeps the value set by the
// caller. With one, the check time is saved at once, even if the storage then turns out to hold no
// package.
void ReadInstallationRecord(TUpdateHost& host, TCheckAndInstallPass& pass) {
  const std::string recordPath = InstallationRecordPath(host.UpdaterExePath());
  if (!platform::FileExists(recordPath)) {
    pass.UpdateNeeded = true;
    return;
  }
  IniFile record(recordPath);
  pass.InstalledVersion = record.ReadString(kRecordSection, kInstalledVersionKey, "0.0");
  record.WriteString(kRecordSection, kLastCheckKey, platform::FormatUserDateTime(platform::LocalNow()));
  record.Save();
}

double VersionNumber(const std::string& text) {
  const std::optional<double> number = ParseVersionNumber(text);
  if (!number) throw std::runtime_error(std::string("not a valid version number: ").append(text));
  return *number;
}

// The listing must not be empty. PackageItem points into it, so the listing has to outlive the use
// of the pass.
void ComparePackageVersion(const storage::TCloudItems& drive, TCheckAndInstallPass& pass) {
  pass.PackageItem = &drive[0];
  pass.ServerVersion = pass.PackageItem->FileName;
  if (HasPackagePrefix(pass.ServerVersion)) {
    pass.ServerVersion = ServerVersionFromPackageName(pass.ServerVersion);
    pass.InstalledVersion = CommaVersion(pass.InstalledVersion);
  }
  // Versions compare as decimal numbers: "1,3" is newer than "1,25". The flag is only ever raised
  // here, so a missing record still forces the update when the versions are equal.
  if (VersionNumber(pass.ServerVersion) > VersionNumber(pass.InstalledVersion)) pass.UpdateNeeded = true;
}

}  // namespace

void ArmFinalTick(TUpdateHost& host) {
  host.CycleTimer().SetInterval(kFinalTickIntervalMs);
  host.CycleTimer().SetEnabled(true);
}

void CheckForUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  // Spelt out so that GCC 12 does not take the assignment of a literal for an overlapping copy.
  pass.InstalledVersion = std::string(kNoInstalledVersion);
  ReadInstallationRecord(host, pass);

  const storage::TCloudStorage* storage = host.SelectedStorage();
  // A listed name that is not one plain file name would reach paths in the program folder: such a
  // root is as good as one without a package.
  if (storage == nullptr || storage->Drive().Empty() || !IsPlainFileName(storage->Drive()[0].FileName)) {
    pass.UpdateNeeded = false;
    pass.ServerFilesMissing = true;
  } else {
    try {
      ComparePackageVersion(storage->Drive(), pass);
    } catch (const std::exception&) {
      host.ShowMessage(std::string(status::kServerFilesMissing));
    }
  }
  host.ShowStatus(status::kChecked);
}

void EndPassWithoutUpdate(TUpdateHost& host, TCheckAndInstallPass& pass) {
  host.ShowStatus(pass.ServerFilesMissing ? status::kServerFilesMissing : status::kAppIsUpdated);
  // Both checks are needed: the program may have been started since the tick began, and it must
  // not be started twice.
  if (!pass.ProgramWasRunning && !host.ManagedProgramRuns()) host.StartManagedProgram();
  ArmFinalTick(host);
}

}  // namespace zura
