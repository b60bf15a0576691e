// ZuRa.Updater.exe: no command-line arguments; everything is found from the executable's own path.
// Every way of ending gives exit code 0.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/cycle_steps.h"
#include "util/leak_report.h"
#include "app/main_form.h"
#include "app/program_folder.h"
#include "platform/proc.h"
#include "platform/ui/window.h"
#include "update/transaction/recovery.h"

namespace {

// Process-wide, so that the exit steps also run when "X" ends the process in the middle of a step
// (std::exit runs them, but unwinds no stack).
std::unique_ptr<zura::TApplication> application;
std::unique_ptr<zura::TForm4> form;
// Made before the exit steps are registered, so it is let go only after them: the window is gone
// before another updater may take the folder.
std::optional<zura::platform::LockFile> folderLock;

void RunExitSteps() {
  // The window with its components (the timer stops with it), then the run time, then the report.
  form.reset();
  application.reset();
  zura::ReportLeaksAtExit();
}

}  // namespace

int main() {
  const std::string programFolder = zura::ProgramFolder();
  folderLock = zura::TakeUpdaterLock(programFolder);
  // Another updater works on this folder, and its window is on screen: this one touches nothing.
  // An update this one finds cut off is undone in its first tick, before the network.
  if (!folderLock) return 0;

  std::atexit(RunExitSteps);
  application = std::make_unique<zura::TApplication>(zura::ApplicationTitle(zura::platform::CurrentExecutablePath()));
  try {
    form = std::make_unique<zura::TForm4>(*application, zura::ProgramFolder());
    zura::InstallCycleSteps(*form);
    form->Show();
    zura::platform::ui::RunMessageLoop();
  } catch (const std::exception& error) {
    // The window could not be made: the run time reports it and the process ends.
    application->HandleException(error);
  }
  return 0;
}
