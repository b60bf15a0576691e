// The updater's cycle steps for the window tests: the connection and the pass succeed at once, so
// the real window runs the whole cycle and ends by itself. Linked only into the test build of the
// executable; the product carries no switch for this.

#include "app/cycle_steps.h"
#include "app/main_form.h"
#include "app/status_texts.h"

namespace zura {

void InstallCycleSteps(TForm4& form) {
  form.CONNECT = [&form] {
    form.SetStatus(status::kConnected);
    form.tmr1.SetEnabled(true);
  };
  form.CheckAndInstall = [&form](TCheckAndInstallPass&) {
    form.SetStatus(status::kAppIsUpdated);
    form.tmr1.SetInterval(1000);
    form.tmr1.SetEnabled(true);
  };
}

}  // namespace zura
