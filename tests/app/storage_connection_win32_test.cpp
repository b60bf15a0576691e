// The sign-in window on the real screen under Wine: CONNECT falls back to the sign-in, the
// "Authorize" window appears centred with its size while the updater window takes no input, its
// button opens the browser again, and closing it ends the sign-in with the status unchanged.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/main_form.h"
#include "app/status_texts.h"
#include "platform/loopback_listener.h"
#include "platform/ui/automation.h"
#include "storage/token_block.h"
#include "tests/support/standin_session.h"
#include "tests/support/test_support.h"

namespace zura {
namespace {

using namespace std::chrono_literals;
namespace automation = platform::ui::automation;

TEST(Win32SignIn, TheAuthorizeWindowIsModalAndClosingItEndsTheSignIn) {
  ZURA_START_STANDIN_OR_SKIP(standin, R"({"access_token": "good-token", "app_key": "app-key"})");
  test::TempFolder folder;
  TApplication application("Zura");
  auto form = std::make_unique<TForm4>(application, folder.CorePath() + "\\");
  form->IsManagedProgramRunning = [] { return false; };
  form->Show();
  form->tmr1.SetEnabled(false);  // the test runs the connect step itself

  TStorageConnection& connection = form->Connection;
  const std::string url = standin->Url();
  const int port = platform::LoopbackListener(0).Port();
  connection.Settings = {
      [] { return std::string("app-key"); },
      [] { return std::string("app-secret"); },
      // No access token: the sign-in follows at once.
      [] { return storage::MakeTokenBlock({}); },
      [url] {
        return storage::TServiceEndpoints{url, url, url};
      },
      [port] { return "http://127.0.0.1:" + std::to_string(port) + "/authorize"; },
  };
  connection.AdvDropBox1.PersistTokens.Key = folder.CorePath() + "\\DTOKENS.INI";
  int browserOpened = 0;
  connection.AdvDropBox1.OpenBrowser = [&](const std::string&) {
    ++browserOpened;
    return true;
  };
  std::vector<std::string> trace;
  connection.Trace = [&](const char* name) { trace.emplace_back(name); };

  std::thread person([] {
    const auto window = automation::WaitForWindow("Authorize", 10s);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->bounds.width, 900);
    EXPECT_EQ(window->bounds.height, 600);
    // Centred on the 1920 x 1080 virtual screen of the test session.
    EXPECT_EQ(window->bounds.left, (1920 - 900) / 2);
    EXPECT_EQ(window->bounds.top, (1080 - 600) / 2);
    const auto updater = automation::WaitForWindow("ZuRa Updater", 1s);
    ASSERT_TRUE(updater.has_value());
    EXPECT_FALSE(updater->enabled);
    EXPECT_TRUE(automation::PressButton(*window, "Open the browser again"));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(automation::SendCloseCommand(*window));
    EXPECT_TRUE(automation::WaitForWindowGone("Authorize", 5s));
  });
  form->SetStatus(status::kConnecting);
  connection.CONNECT();
  person.join();

  EXPECT_EQ(browserOpened, 2);
  EXPECT_EQ(trace, (std::vector<std::string>{"CONNECT", "AdvDropBox1AuthFormClose", "DoDisconnect"}));
  EXPECT_EQ(form->Status(), status::kConnecting);
  EXPECT_FALSE(form->tmr1.Enabled());
  EXPECT_TRUE(test::fs::exists(folder.Path() / "DTOKENS.INI"));
  const auto updater = automation::WaitForWindow("ZuRa Updater", 1s);
  ASSERT_TRUE(updater.has_value());
  EXPECT_TRUE(updater->enabled);
}

}  // namespace
}  // namespace zura
