// The real window and boxes under Wine, driven from a second thread the way the test helper drives
// them from outside: found by caption, read back, buttons pressed.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "platform/ui/automation.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"

namespace zura::platform {
namespace {

using namespace std::chrono_literals;
namespace automation = ui::automation;

const automation::ControlInfo* FindControl(const automation::WindowInfo& window, const std::string& className) {
  for (const auto& control : window.controls) {
    if (control.className == className) return &control;
  }
  return nullptr;
}

TEST(Win32PasswordDialog, GivesWhatWasTypedOnOkAndNothingOnCancel) {
  for (const bool pressOk : {true, false}) {
    std::thread person([pressOk] {
      const auto box = automation::WaitForWindow("Archive password", 10s);
      ASSERT_TRUE(box.has_value());
      const auto* prompt = FindControl(*box, "Static");
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->text, "Enter the password for \"data.zip\":");
      EXPECT_TRUE(automation::TypeIntoFirstEdit(*box, "s3cr\xC3\xABt"));
      EXPECT_TRUE(automation::PressButton(*box, pressOk ? "OK" : "Cancel"));
    });
    const auto password = ui::AskPassword("Archive password", "Enter the password for \"data.zip\":", 255);
    person.join();
    if (pressOk) {
      EXPECT_EQ(password, "s3cr\xC3\xABt");
    } else {
      EXPECT_FALSE(password.has_value());
    }
  }
}

TEST(Win32Window, IsDisabledWhileItsBoxIsOpen) {
  ui::MainWindow window("ZuRa Updater", {});
  window.Show();
  bool disabledDuringBox = false;
  std::thread person([&] {
    const auto box = automation::WaitForWindow("Zura", 10s);
    ASSERT_TRUE(box.has_value());
    // The system creates the box before it disables the owner, so the box can be seen a moment
    // before the window is disabled.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!disabledDuringBox && std::chrono::steady_clock::now() < deadline) {
      const auto updater = automation::WaitForWindow("ZuRa Updater", 1s);
      ASSERT_TRUE(updater.has_value());
      disabledDuringBox = !updater->enabled;
      if (!disabledDuringBox) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(automation::PressButton(*box, "No"));
  });
  const ui::DialogResult answer =
      ui::ShowDialog("Zura", "Delete older backups?", ui::DialogIcon::Question, ui::DialogButtons::YesNo);
  person.join();
  EXPECT_EQ(answer, ui::DialogResult::No);
  EXPECT_TRUE(disabledDuringBox);
  const auto updater = automation::WaitForWindow("ZuRa Updater", 1s);
  ASSERT_TRUE(updater.has_value());
  EXPECT_TRUE(updater->enabled);
}

// The manifest asks for Common Controls 6, which Windows and Wine keep as a side-by-side assembly;
// without it the same calls make the controls of system32's version 5, drawn without the
// system's visual style. (Wine's version 6 reports 5.81 as its version, so the assembly that the
// library comes from is what tells them apart.)
TEST(Win32Window, ItsControlsComeFromCommonControls6) {
  // A caption of its own: the window procedure read below means something only in this process,
  // and other test programs show "ZuRa Updater" windows at the same time.
  ui::MainWindow window("ZuRa Updater (controls)", {});
  window.Show();
  const auto shown = automation::WaitForWindow("ZuRa Updater (controls)", 10s);
  ASSERT_TRUE(shown.has_value());
  for (const char* className : {"msctls_progress32", "Button", "Edit"}) {
    SCOPED_TRACE(className);
    const auto path = automation::ControlLibraryPath(*shown, className);
    ASSERT_TRUE(path.has_value());
    std::string lower = *path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("\\winsxs\\"), std::string::npos) << *path;
    EXPECT_NE(lower.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << *path;
    EXPECT_TRUE(lower.ends_with("\\comctl32.dll")) << *path;
  }
}

TEST(Win32Window, ShowsItsControlsAndRunsTheTimerUntilTerminated) {
  int ticks = 0;
  ui::WindowEvents events;
  ui::MainWindow* shown = nullptr;
  events.timer = [&] {
    ++ticks;
    if (ticks == 1) {
      // The user closes the window while a step lets messages through: the quit request that
      // follows is taken off there and not acted on, so the cycle goes on.
      const auto self = automation::WaitForWindow("ZuRa Updater", 1s);
      ASSERT_TRUE(self.has_value());
      EXPECT_TRUE(automation::SendCloseCommand(*self));
    }
    ui::ProcessPendingMessages();
    if (ticks == 3) ui::RequestTerminate();
  };
  ui::MainWindow window("ZuRa Updater", events);
  shown = &window;
  window.StatusMemo().SetText("Downloading new files...\r\n[ZuRa program 1.25.zip]");
  EXPECT_EQ(window.StatusMemo().Text(), "Downloading new files...\r\n[ZuRa program 1.25.zip]");
  // More lines than the box shows: the status text is still the whole text, nothing cut off.
  const std::string longStatus =
      "Downloading new files...\r\n[ZuRa program 1.25 with a name much wider than the status box.zip]\r\nthree\r\nfour";
  window.StatusMemo().SetText(longStatus);
  EXPECT_EQ(window.StatusMemo().Text(), longStatus);
  EXPECT_FALSE(window.Progress().Visible());
  EXPECT_EQ(window.Progress().Max(), 100);
  // Held within the range, as the control would hold it: above the maximum, below 0, and after the
  // maximum moves under it.
  window.Progress().SetMax(2048);
  window.Progress().SetPosition(4096);
  EXPECT_EQ(window.Progress().Position(), 2048);
  window.Progress().SetPosition(-5);
  EXPECT_EQ(window.Progress().Position(), 0);
  window.Progress().SetPosition(1500);
  window.Progress().SetMax(1000);
  EXPECT_EQ(window.Progress().Position(), 1000);
  window.Progress().SetMax(2048);
  window.Progress().SetPosition(1024);
  window.Progress().SetVisible(true);
  EXPECT_EQ(window.Progress().Position(), 1024);
  EXPECT_EQ(window.Progress().Max(), 2048);
  EXPECT_TRUE(window.Progress().Visible());
  window.Show();
  EXPECT_EQ(shown->Caption(), "ZuRa Updater");

  window.CycleTimer().SetInterval(50);
  window.CycleTimer().SetEnabled(true);
  const auto started = std::chrono::steady_clock::now();
  ui::RunMessageLoop();
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
}

}  // namespace
}  // namespace zura::platform
