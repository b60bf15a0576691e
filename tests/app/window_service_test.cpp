// The window service's timer rules and status memo, on the headless toolkit.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/headless/headless_ui.h"
#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"

namespace zura::platform {
namespace {

class WindowService : public ::testing::Test {
 protected:
  void SetUp() override { headless::ResetHeadlessUi(); }

  ui::WindowEvents CountTicks() {
    ui::WindowEvents events;
    events.timer = [this] { ++ticks_; };
    return events;
  }

  int ticks_ = 0;
  ui::MainWindow window_{"ZuRa Updater", CountTicks()};
  ui::Timer& timer_ = window_.CycleTimer();
};

TEST_F(WindowService, SwitchingOnAndChangingTheIntervalRestartTheCount) {
  timer_.SetInterval(500);
  timer_.SetEnabled(true);
  headless::AdvanceClock(300);
  timer_.SetEnabled(true);  // already on: changes nothing
  timer_.SetInterval(500);  // the interval it has: changes nothing
  headless::AdvanceClock(200);
  EXPECT_EQ(ticks_, 1);

  headless::AdvanceClock(300);
  timer_.SetInterval(1000);  // restarts: due 1000 ms from now
  headless::AdvanceClock(999);
  EXPECT_EQ(ticks_, 1);
  headless::AdvanceClock(1);
  EXPECT_EQ(ticks_, 2);

  timer_.SetEnabled(false);
  timer_.SetInterval(200);  // while off: only stored
  headless::AdvanceClock(5000);
  EXPECT_EQ(ticks_, 2);
  timer_.SetEnabled(true);
  headless::AdvanceClock(199);
  EXPECT_EQ(ticks_, 2);
  headless::AdvanceClock(1);
  EXPECT_EQ(ticks_, 3);
}

TEST_F(WindowService, AThrottledPumpProcessesAtOnceThenOnlyOnceTheIntervalHasPassed) {
  ui::MessagePumpThrottle pump(std::chrono::milliseconds(30));
  pump.Breathe();
  EXPECT_EQ(headless::PendingMessagesProcessedCount(), 1);
  headless::PassTimeBusy(29);
  pump.Breathe();
  EXPECT_EQ(headless::PendingMessagesProcessedCount(), 1);
  headless::PassTimeBusy(1);
  pump.Breathe();
  pump.Breathe();
  EXPECT_EQ(headless::PendingMessagesProcessedCount(), 2);

  // A tick that fell due meanwhile runs at the next processing, not before.
  timer_.SetInterval(500);
  timer_.SetEnabled(true);
  headless::PassTimeBusy(510);
  EXPECT_EQ(ticks_, 0);
  pump.Breathe();
  EXPECT_EQ(ticks_, 1);
}

TEST_F(WindowService, TicksMissedWhileBusyCollapseIntoOne) {
  timer_.SetInterval(500);
  timer_.SetEnabled(true);
  headless::PassTimeBusy(2600);  // five ticks fell due
  EXPECT_EQ(ticks_, 0);
  ui::ProcessPendingMessages();
  ui::ProcessPendingMessages();
  EXPECT_EQ(ticks_, 1);
  // The beat goes on from the timer's own rhythm: the next is due at 3000 ms.
  headless::AdvanceClock(399);
  EXPECT_EQ(ticks_, 1);
  headless::AdvanceClock(1);
  EXPECT_EQ(ticks_, 2);
}

// Whatever escapes a handler is reported and stops there, also what carries no message; only the
// end of the process passes on.
TEST(WindowHandlers, ReportWhatEscapesThemEvenWithoutAMessage) {
  headless::ResetHeadlessUi();
  std::vector<std::string> reported;
  int tick = 0;
  ui::WindowEvents events;
  events.timer = [&] {
    ++tick;
    if (tick == 1) throw std::runtime_error("a record that cannot be read");
    if (tick == 2) throw 42;
    ui::EndProcessAtOnce(0);
  };
  events.escapedError = [&](const std::exception& error) { reported.emplace_back(error.what()); };
  ui::MainWindow window("ZuRa Updater", events);
  window.CycleTimer().SetInterval(100);
  window.CycleTimer().SetEnabled(true);
  headless::AdvanceClock(100);
  headless::AdvanceClock(100);
  EXPECT_EQ(reported, (std::vector<std::string>{"a record that cannot be read", "An unexpected error occurred"}));
  headless::AdvanceClock(100);
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
  EXPECT_EQ(reported.size(), 2u);
}

TEST_F(WindowService, SettingTheShownStatusTextChangesNothing) {
  ui::Memo& memo = window_.StatusMemo();
  memo.SetText("Connecting...");
  memo.SetText("Connecting...");
  memo.SetText("Downloading new files...\r\n[ZuRa program 1.25.zip]");
  EXPECT_EQ(memo.Text(), "Downloading new files...\r\n[ZuRa program 1.25.zip]");
  EXPECT_EQ(headless::LiveWindow()->statusHistory.size(), 2u);
}

TEST_F(WindowService, ProgressBarStartsHiddenAtZeroOfHundred) {
  ui::ProgressBar& bar = window_.Progress();
  EXPECT_FALSE(bar.Visible());
  EXPECT_EQ(bar.Position(), 0);
  EXPECT_EQ(bar.Max(), 100);
  bar.SetMax(2048);
  bar.SetPosition(1024);
  bar.SetVisible(true);
  EXPECT_EQ(headless::LiveWindow()->progressPosition, 1024);
  EXPECT_TRUE(headless::LiveWindow()->progressVisible);
}

}  // namespace
}  // namespace zura::platform
