// The updater's cycle steps for the window tests, linked only into the test build of the
// executable (the product carries no switch for any of this). The environment variable
// ZURA_TEST_STEPS picks them:
//   final-status (or unset)  the connection and the pass succeed at once, so the real window runs
//                            the whole cycle and ends by itself after "Your app is updated!"
//   endless-connect          the connection never ends and keeps processing messages, as a long
//                            request does, so "X" can end the process in the middle of a tick
//   idle-connect             the connection returns at once without connecting, as after a
//                            sign-in: the window waits at "Connecting..." until the user ends it
//   sign-in                  the real connection with no provisioned access token, against the
//                            stand-in program at ZURA_STANDIN_URL, so the sign-in window opens;
//                            the browser is not started

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/cycle_steps.h"
#include "app/main_form.h"
#include "update/status_texts.h"
#include "platform/loopback_listener.h"
#include "platform/ui/message_pump.h"
#include "storage/token_block.h"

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
  if (chosen != nullptr && std::string_view(chosen) == "idle-connect") {
    form.CONNECT = [] {};
    return;
  }
  if (chosen != nullptr && std::string_view(chosen) == "sign-in") {
    const char* standin = std::getenv("ZURA_STANDIN_URL");
    const std::string url = standin != nullptr ? standin : "http://127.0.0.1:1";
    TStorageConnection& connection = form.Connection;
    connection.Settings = {
        [] { return std::string("app-key"); },
        [] { return std::string("app-secret"); },
        [] { return storage::MakeTokenBlock({}); },
        [url] {
          return storage::TServiceEndpoints{url, url, url};
        },
        [] { return "http://127.0.0.1:" + std::to_string(platform::LoopbackListener(0).Port()) + "/authorize"; },
    };
    connection.AdvDropBox1.OpenBrowser = [](const std::string&) { return true; };
    form.CONNECT = [&form] { form.Connection.CONNECT(); };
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
