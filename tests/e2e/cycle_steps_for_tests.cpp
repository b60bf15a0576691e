// The updater's cycle steps for the window tests, linked only into the test build of the
// executable (the product carries no switch for any of this). The environment variable
// ZURA_TEST_STEPS picks them:
//   final-status (or unset)  the connection and the pass succeed at once, so the real window runs
//                            the whole cycle and ends by itself after "Your app is updated!"
//   endless-connect          the connection never ends and keeps processing messages, as a long
//                            request does, so "X" can end the process in the middle of a tick

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/cycle_steps.h"
#include "app/main_form.h"
#include "update/status_texts.h"
#include "platform/ui/message_pump.h"

namespace zura {

void InstallCycleSteps(TForm4& form) {
  const char* chosen = std::getenv("ZURA_TEST_STEPS");
  if (chosen != nullptr && std::string_view(chosen) == "endless-connect") {
    form.CONNECT = [] {
      for (;;) {
        platform::ui::ProcessPendingMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    return;
  }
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
