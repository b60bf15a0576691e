/*
 * Binds the window's cycle steps to the recovery, connection and installation code.
 */
#include "app/cycle_steps.h"

#include "app/form_update_host.h"
#include "app/main_form.h"
#include "app/recovery_step.h"
#include "update/check_and_install.h"

namespace zura {

void InstallCycleSteps(TForm4& form) {
  form.RecoverLastUpdate = [&form] { return RecoverLastUpdateInWindow(form); };
  form.CONNECT = [&form] { form.Connection.CONNECT(); };
  form.CheckAndInstall = [&form](TCheckAndInstallPass& pass) {
    // A new host for each pass; it holds just the reference to the form.
    TFormUpdateHost host(form);
    RunCheckAndInstall(host, pass);
  };
}

}  // namespace zura
