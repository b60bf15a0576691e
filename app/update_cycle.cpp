// The update cycle: every tick of tmr1 runs a prelude and then moves on according to the status
// text, which is both the user's progress report and the cycle's state.

#include "app/cycle_dispatch.h"
#include "app/main_form.h"
#include "update/status_texts.h"
#include "platform/ui/window.h"

namespace zura {

void TForm4::tmr1Timer() {
  if (!recoveryChecked_) {
    recoveryChecked_ = true;
    if (RecoverLastUpdate && RecoverLastUpdate()) return;
  }
  // Prelude, on every tick. LinksList is released however the tick ends.
  const bool programWasRunning = IsManagedProgramRunning();
  TLinksList linksList;
  LoadLinksList(linksList, LinksFilePath(ProgramFolder));

  switch (StepForStatus(Status())) {
    case CycleStep::Connect:
      // Off before anything that may process messages, so that no tick starts inside this one.
      tmr1.SetEnabled(false);
      SetStatus(status::kConnecting);
      if (CONNECT) CONNECT();
      break;
    case CycleStep::CheckAndInstall:
      RunCheckAndInstallPass(programWasRunning, linksList);
      break;
    case CycleStep::Terminate:
      platform::ui::RequestTerminate();
      break;
    case CycleStep::Nothing:
      break;
  }
}

void TForm4::RunCheckAndInstallPass(bool programWasRunning, TLinksList& linksList) {
  TCheckAndInstallPass pass{.ProgramWasRunning = programWasRunning, .LinksList = linksList};
  tmr1.SetEnabled(false);
  SetStatus(status::kChecking);
  if (CheckAndInstall) CheckAndInstall(pass);
}

}  // namespace zura
