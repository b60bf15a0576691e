// The update cycle on the headless toolkit: the window, the timer on the test's clock, the status
// text as the cycle's state, the boxes answered by the test.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/main_form.h"
#include "app/recovery_step.h"
#include "platform/file.h"
#include "platform/headless/headless_ui.h"
#include "platform/ui/message_pump.h"
#include "tests/support/test_support.h"
#include "update/status_texts.h"
#include "update/update_cancellation.h"
#include "update/transaction/update_journal.h"

namespace zura {
namespace {

namespace headless = platform::headless;
using headless::RecordedDialog;

class UpdateCycle : public ::testing::Test {
 protected:
  void SetUp() override {
    form_.reset();
    headless::ResetHeadlessUi();
    FirstShow = true;
    connects_ = passes_ = 0;
    form_ = std::make_unique<TForm4>(application_, folder_.CorePath() + "\\");
    form_->IsManagedProgramRunning = [] { return false; };
    form_->CONNECT = [this] { ++connects_; };
    form_->CheckAndInstall = [this](TCheckAndInstallPass&) { ++passes_; };
  }

  TForm4& Form() { return *form_; }
  const headless::WindowRecord& Window() { return *headless::LiveWindow(); }
  size_t Boxes() { return headless::RecordedDialogs().size(); }

  // The cycle in a given state: the status text shown and the timer on at the interval.
  void Enter(std::string_view status, unsigned intervalMs) {
    Form().SetStatus(status);
    Form().tmr1.SetInterval(intervalMs);
    Form().tmr1.SetEnabled(true);
  }

  TApplication application_{"Zura"};
  test::TempFolder folder_;
  std::unique_ptr<TForm4> form_;
  int connects_ = 0;
  int passes_ = 0;
};

TEST_F(UpdateCycle, CreationAndFirstShow) {
  EXPECT_EQ(Form4, &Form());
  EXPECT_EQ(Window().caption, "ZuRa Updater");
  EXPECT_EQ(Form().Status(), "");
  EXPECT_FALSE(Form().tmr1.Enabled());
  EXPECT_EQ(Form().tmr1.Interval(), 500u);
  EXPECT_FALSE(Form().ProgressBar1.Visible());
  EXPECT_FALSE(Window().shown);

  Form().Show();
  EXPECT_TRUE(Window().shown);
  EXPECT_EQ(Window().position, (platform::ui::Point{577, 340}));
  EXPECT_TRUE(Form().tmr1.Enabled());
  EXPECT_FALSE(FirstShow);

  // Only the first show switches the timer on.
  Form().tmr1.SetEnabled(false);
  Form().FormShow();
  EXPECT_FALSE(Form().tmr1.Enabled());
}

TEST_F(UpdateCycle, EveryStatusTextLeadsToItsStep) {
  enum class Expect { Connect, Pass, Terminate, Nothing };
  const struct {
    std::string status;
    Expect expect;
  } cases[] = {
      {"", Expect::Connect},
      {"Connected!", Expect::Pass},
      {"Done!", Expect::Terminate},
      {"Your app is updated!", Expect::Terminate},
      {"Error loading server files.", Expect::Terminate},
      {"connected!", Expect::Nothing},
      {"CONNECTED!", Expect::Nothing},
      {"Connected! ", Expect::Nothing},
      {" Connected!", Expect::Nothing},
      {"Connected!\r\n", Expect::Nothing},
      {"Connected!\n", Expect::Nothing},
      {"Connecting...", Expect::Nothing},
      {"Checking for latest version...", Expect::Nothing},
      {"Checked.", Expect::Nothing},
      {"Done", Expect::Nothing},
      {"done!", Expect::Nothing},
      {"Downloading new files...\r\n[ZuRa program 1.25.zip]", Expect::Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("status \"" + c.status + "\"");
    SetUp();
    const unsigned interval = c.expect == Expect::Terminate ? 1000 : 500;
    Enter(c.status, interval);
    std::string statusAtConnect;
    bool timerOnAtConnect = true;
    form_->CONNECT = [&] {
      ++connects_;
      statusAtConnect = Form().Status();
      timerOnAtConnect = Form().tmr1.Enabled();
    };

    headless::AdvanceClock(interval - 1);
    EXPECT_EQ(Window().ticksRun, 0);
    headless::AdvanceClock(1);
    EXPECT_EQ(Window().ticksRun, 1);

    EXPECT_EQ(connects_, c.expect == Expect::Connect ? 1 : 0);
    EXPECT_EQ(passes_, c.expect == Expect::Pass ? 1 : 0);
    EXPECT_EQ(headless::TerminateRequested(), c.expect == Expect::Terminate);
    switch (c.expect) {
      case Expect::Connect:
        EXPECT_EQ(statusAtConnect, "Connecting...");
        EXPECT_FALSE(timerOnAtConnect);
        EXPECT_FALSE(Form().tmr1.Enabled());
        break;
      case Expect::Pass:
        EXPECT_EQ(Form().Status(), "Checking for latest version...");
        EXPECT_FALSE(Form().tmr1.Enabled());
        break;
      case Expect::Terminate:
        // No tick after the quit request.
        headless::AdvanceClock(10000);
        EXPECT_EQ(Window().ticksRun, 1);
        break;
      case Expect::Nothing:
        EXPECT_EQ(Form().Status(), c.status);
        EXPECT_TRUE(Form().tmr1.Enabled());
        EXPECT_EQ(Window().statusHistory.size(), c.status.empty() ? 0u : 1u);
        break;
    }
    EXPECT_EQ(Boxes(), 0u);
  }
}

TEST_F(UpdateCycle, ARunWithoutErrorsEndsAfterTwoSeconds) {
  form_->CONNECT = [this] {
    Form().SetStatus(status::kConnected);
    Form().tmr1.SetEnabled(true);
  };
  form_->CheckAndInstall = [this](TCheckAndInstallPass& pass) {
    EXPECT_EQ(pass.InstalledVersion, "0");
    EXPECT_FALSE(pass.UpdateNeeded || pass.ServerFilesMissing || pass.DeleteOlderBackups);
    Form().SetStatus(status::kAppIsUpdated);
    Form().tmr1.SetInterval(1000);
    Form().tmr1.SetEnabled(true);
  };
  Form().Show();
  platform::ui::RunMessageLoop();

  EXPECT_TRUE(headless::TerminateRequested());
  // 500 ms to the connect step, 500 ms to the pass, 1000 ms showing the final text.
  EXPECT_EQ(headless::ClockMs(), 2000u);
  EXPECT_EQ(Window().ticksRun, 3);
  EXPECT_EQ(Window().statusHistory,
            (std::vector<std::string>{"Connecting...", "Connected!", "Checking for latest version...",
                                      "Your app is updated!"}));
}

TEST_F(UpdateCycle, TheSignInFallbackLeavesTheCycleWaiting) {
  Form().Show();
  // CONNECT neither sets "Connected!" nor switches the timer on.
  platform::ui::RunMessageLoop();
  EXPECT_EQ(Form().Status(), "Connecting...");
  EXPECT_FALSE(Form().tmr1.Enabled());
  EXPECT_FALSE(headless::TerminateRequested());
  headless::AdvanceClock(60000);
  EXPECT_EQ(Window().ticksRun, 1);
}

TEST_F(UpdateCycle, AnErrorEscapingAStepIsShownOnceAndLeavesTheStateAsItStood) {
  const struct {
    const char* name;
    std::string statusBefore;
    std::function<void(TForm4&)> connect;
    std::function<void(TForm4&)> pass;
    std::string statusAfter;
    std::string boxText;
  } cases[] = {
      {"connect step", "", [](TForm4&) { throw std::runtime_error("Connection refused"); }, nullptr, "Connecting...",
       "Connection refused."},
      {"version check", "Connected!", nullptr, [](TForm4&) { throw std::runtime_error("Cannot open file"); },
       "Checking for latest version...", "Cannot open file."},
      {"after Done!", "Connected!", nullptr,
       [](TForm4& form) {
         form.SetStatus(status::kDone);
         throw std::runtime_error("Disk full!");
       },
       "Done!", "Disk full!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.connect) form_->CONNECT = [&] { c.connect(Form()); };
    if (c.pass) form_->CheckAndInstall = [&](TCheckAndInstallPass&) { c.pass(Form()); };
    Enter(c.statusBefore, 500);
    headless::AdvanceClock(500);

    ASSERT_EQ(Boxes(), 1u);
    const RecordedDialog& box = headless::RecordedDialogs()[0];
    EXPECT_EQ(box.caption, "Zura");
    EXPECT_EQ(box.text, c.boxText);
    EXPECT_EQ(box.icon, platform::ui::DialogIcon::Error);
    EXPECT_EQ(box.buttons, platform::ui::DialogButtons::Ok);
    EXPECT_EQ(Form().Status(), c.statusAfter);
    EXPECT_FALSE(Form().tmr1.Enabled());
    // For good: no further tick, no further box, no end.
    headless::AdvanceClock(60000);
    EXPECT_EQ(Window().ticksRun, 1);
    EXPECT_EQ(Boxes(), 1u);
    EXPECT_FALSE(headless::TerminateRequested());
    // LinksList of the failed tick is gone with it.
    for (const LiveObjects& live : LiveTrackedObjects()) EXPECT_STRNE(live.className, "TLinksList");
  }
}

TEST_F(UpdateCycle, ThePassReceivesTheTicksValues) {
  test::WriteFile(folder_.Path() / "links.txt", "first\r\nsecond\r\nthird");
  bool running = true;
  form_->IsManagedProgramRunning = [&] { return running; };
  std::vector<std::string> lines;
  bool wasRunning = false;
  form_->CheckAndInstall = [&](TCheckAndInstallPass& pass) {
    // The program exits during the version check; the tick's value stays.
    running = false;
    // The backup moves the file away; the tick's list keeps its lines.
    std::filesystem::remove(folder_.Path() / "links.txt");
    lines = pass.LinksList.Lines;
    wasRunning = pass.ProgramWasRunning;
  };
  Enter(status::kConnected, 500);
  headless::AdvanceClock(500);
  EXPECT_TRUE(wasRunning);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(UpdateCycle, AnUnreadableLinksFileShowsOneBoxAtATime) {
  test::WriteFile(folder_.Path() / "links.txt", "line\r\n");
  auto writer = std::make_unique<platform::FileWriterHold>(folder_.CorePath() + "\\links.txt");
  ASSERT_TRUE(writer->Holding());

  int openBoxes = 0;
  int mostOpenAtOnce = 0;
  headless::SetDialogHandler([&](const RecordedDialog&) {
    ++openBoxes;
    mostOpenAtOnce = std::max(mostOpenAtOnce, openBoxes);
    // The user takes five seconds to read the box; ticks fall due meanwhile.
    headless::AdvanceClock(5000);
    --openBoxes;
    return headless::DialogAnswer{platform::ui::DialogResult::Ok, std::nullopt};
  });

  Form().Show();
  headless::AdvanceClock(500);
  ASSERT_EQ(Boxes(), 1u);
  EXPECT_EQ(mostOpenAtOnce, 1);
  EXPECT_EQ(headless::RecordedDialogs()[0].text.rfind("Cannot open file \"", 0), 0u);
  // The error came before the dispatch: the status and the timer are untouched.
  EXPECT_EQ(Form().Status(), "");
  EXPECT_TRUE(Form().tmr1.Enabled());

  // The following ticks read the file again, one box each.
  headless::AdvanceClock(500);
  EXPECT_EQ(Boxes(), 2u);
  EXPECT_EQ(mostOpenAtOnce, 1);

  // Once the writer lets go, the cycle moves on.
  writer.reset();
  headless::AdvanceClock(500);
  EXPECT_EQ(Boxes(), 2u);
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(Form().Status(), "Connecting...");
}

TEST_F(UpdateCycle, CloseButtonEndsAtOnceWithExitCodeZero) {
  Form().Show();
  headless::PressCloseButton();
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
  headless::AdvanceClock(5000);
  EXPECT_EQ(Window().ticksRun, 0);
}

TEST_F(UpdateCycle, CloseButtonInTheMiddleOfAStepEndsThere) {
  bool stepFinished = false;
  form_->CheckAndInstall = [&](TCheckAndInstallPass&) {
    headless::SetPendingMessagesHandler([] { headless::PressCloseButton(); });
    platform::ui::ProcessPendingMessages();  // a download block arrives; the user presses "X"
    stepFinished = true;
  };
  Enter(status::kConnected, 500);
  headless::AdvanceClock(500);
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
  EXPECT_FALSE(stepFinished);
}

TEST_F(UpdateCycle, CloseButtonIsDisabledWhileABoxIsOpen) {
  headless::SetDialogHandler([](const RecordedDialog&) {
    headless::PressCloseButton();
    return headless::DialogAnswer{};
  });
  form_->CONNECT = [] { throw std::runtime_error("No network"); };
  Form().Show();
  headless::AdvanceClock(500);
  EXPECT_EQ(Boxes(), 1u);
  EXPECT_FALSE(headless::EndedAtOnceWithExitCode().has_value());
}

TEST_F(UpdateCycle, TheSystemsCloseCommandEndsTheMessageLoop) {
  Form().Show();
  headless::AdvanceClock(200);
  headless::SendCloseCommand();
  platform::ui::RunMessageLoop();
  EXPECT_TRUE(headless::TerminateRequested());
  EXPECT_EQ(Window().ticksRun, 0);
}

TEST_F(UpdateCycle, TheCloseCommandDuringAStepIsNotActedOn) {
  bool stepFinished = false;
  form_->CONNECT = [&] {
    // A request's block arrives and the user closes the window from its taskbar button.
    headless::SetPendingMessagesHandler([] { headless::SendCloseCommand(); });
    platform::ui::ProcessPendingMessages();
    headless::SetPendingMessagesHandler(nullptr);
    Form().SetStatus(status::kConnected);
    Form().tmr1.SetEnabled(true);
    stepFinished = true;
  };
  Form().Show();
  platform::ui::RunMessageLoop();
  EXPECT_TRUE(stepFinished);
  // The quit request was taken off inside the step: the cycle goes on to the pass.
  EXPECT_EQ(passes_, 1);
  EXPECT_EQ(Window().ticksRun, 2);
  EXPECT_FALSE(headless::EndedAtOnceWithExitCode().has_value());
}

// While an update is under way, "X" asks it to stop at its next breath (where it is undone)
// instead of ending the process in the middle of it.
TEST_F(UpdateCycle, CloseButtonDuringAnUpdateStopsTheUpdateInsteadOfEndingThere) {
  bool cancelled = false;
  form_->CheckAndInstall = [&](TCheckAndInstallPass&) {
    UpdateUnderWay underWay;
    platform::ui::MessagePumpThrottle messagePump;
    headless::SetPendingMessagesHandler([] { headless::PressCloseButton(); });
    try {
      messagePump.Breathe();  // an entry is unpacked; the user presses "X"
    } catch (const UpdateCancelled&) {
      cancelled = true;
    }
    headless::SetPendingMessagesHandler(nullptr);
  };
  Enter(status::kConnected, 500);
  headless::AdvanceClock(500);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(headless::EndedAtOnceWithExitCode().has_value());
  // Once the update is over, "X" ends the updater at once again.
  headless::PressCloseButton();
  EXPECT_EQ(headless::EndedAtOnceWithExitCode(), 0);
}

// An update the last run left unfinished is undone in the first tick, with the window telling the
// user; the cycle connects at the next tick, on the old installation.
class RecoveryTick : public UpdateCycle {
 protected:
  void SetUp() override {
    UpdateCycle::SetUp();
    form_->RecoverLastUpdate = [this] { return RecoverLastUpdateInWindow(Form()); };
  }
  std::string ProgramFolder() const { return folder_.CorePath() + "\\"; }
  // An update cut off after it had moved readme.txt into the backup and unpacked new.dll.
  void LeaveAnUnfinishedUpdate() {
    test::WriteFile(folder_.Path() / "readme.txt", "old readme");
    UpdateJournal journal;
    journal.backupName = "Backup.[v.1,25].01.01.26 10.00.00";
    journal.version = "1,25";
    journal.presentNames = {"readme.txt", journal.backupName};
    ASSERT_TRUE(WriteJournal(ProgramFolder(), journal));
    ASSERT_TRUE(JournalAdding(ProgramFolder(), journal, "new.dll"));
    test::fs::create_directories(folder_.Path() / journal.backupName);
    test::fs::rename(folder_.Path() / "readme.txt", folder_.Path() / journal.backupName / "readme.txt");
    test::WriteFile(folder_.Path() / "new.dll", "new");
  }
};

TEST_F(RecoveryTick, WithNothingLeftTheFirstTickConnectsAtOnce) {
  Form().Show();
  headless::AdvanceClock(500);
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(Window().statusHistory, (std::vector<std::string>{"Connecting..."}));
}

TEST_F(RecoveryTick, AnUnfinishedUpdateIsUndoneInTheWindowBeforeTheCycleConnects) {
  LeaveAnUnfinishedUpdate();
  Form().Show();
  headless::AdvanceClock(500);
  EXPECT_EQ(connects_, 0);
  EXPECT_EQ(test::ReadFile(folder_.Path() / "readme.txt"), "old readme");
  EXPECT_FALSE(test::fs::exists(folder_.Path() / "new.dll"));
  EXPECT_FALSE(test::fs::exists(folder_.Path() / "ZuRa.Updater.journal"));
  EXPECT_TRUE(Form().tmr1.Enabled());
  headless::AdvanceClock(500);
  EXPECT_EQ(connects_, 1);
  EXPECT_EQ(Window().statusHistory, (std::vector<std::string>{"Restoring old files...", "", "Connecting..."}));
}

TEST_F(RecoveryTick, ARecoveryThatFailsSaysWhereTheOldFilesAreAndEndsTheRun) {
  LeaveAnUnfinishedUpdate();
  // Something else took the backup folder's place: its files cannot come back from there.
  test::fs::remove_all(folder_.Path() / "Backup.[v.1,25].01.01.26 10.00.00");
  test::WriteFile(folder_.Path() / "Backup.[v.1,25].01.01.26 10.00.00", "a file where the backup was");
  Form().Show();
  headless::AdvanceClock(500);
  ASSERT_EQ(Boxes(), 1u);
  const RecordedDialog& box = headless::RecordedDialogs()[0];
  EXPECT_EQ(box.caption, "Zura");
  EXPECT_EQ(box.text, "The last update could not be undone.\r\nThe old files are in:\r\n" + folder_.CorePath() +
                          "\\Backup.[v.1,25].01.01.26 10.00.00\r\nThe updater will try again the next time it starts.");
  EXPECT_TRUE(headless::TerminateRequested());
  EXPECT_EQ(connects_, 0);
  EXPECT_TRUE(test::fs::exists(folder_.Path() / "ZuRa.Updater.journal"));
}

}  // namespace
}  // namespace zura
