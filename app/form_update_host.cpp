#include "app/form_update_host.h"

#include <chrono>
#include <stdexcept>

#include "platform/proc.h"
#include "platform/ui/dialogs.h"
#include "storage/deployment_settings.h"
#include "update/transaction/install_names.h"
#include "util/process_utils.h"

namespace zura {

namespace {

// Long enough for a program to ask the user about unsaved work and save it.
constexpr std::chrono::seconds kProgramCloseWait{10};

}  // namespace

std::string TFormUpdateHost::UpdaterExePath() const {
  // The record follows the executable's actual name, in the folder the window works on.
  return form_.ProgramFolder + std::string(NameOfPath(platform::CurrentExecutablePath()));
}

std::string TFormUpdateHost::PackagePublicKey() const { return storage::LoadPackagePublicKey(); }

void TFormUpdateHost::ShowMessage(const std::string& text) {
  platform::ui::ShowDialog(form_.Application.Title, text, platform::ui::DialogIcon::None,
                           platform::ui::DialogButtons::Ok);
}

void TFormUpdateHost::ShowErrorBox(const std::string& message) {
  form_.Application.HandleException(std::runtime_error(message));
}

bool TFormUpdateHost::ManagedProgramRuns() {
  if (form_.IsManagedProgramRunning) return form_.IsManagedProgramRunning();
  return IsProgramRunning(ManagedProgramPath());
}

bool TFormUpdateHost::StopManagedProgram() { return StopProgram(ManagedProgramPath(), kProgramCloseWait); }

void TFormUpdateHost::StartManagedProgram() { LaunchElevated(ManagedProgramPath()); }

std::string TFormUpdateHost::ManagedProgramPath() const {
  return form_.ProgramFolder + std::string(kManagedProgramExe);
}

}  // namespace zura
