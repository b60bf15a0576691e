#pragma once
// The native build's window toolkit: no screen, everything recorded, every question answered by
// the test, and the window's timer run on a clock that only the test moves. Tests include this
// header to script and inspect what the updater shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/cursor.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/placement.h"
#include "platform/ui/sign_in_window.h"

namespace zura::platform::headless {

struct RecordedDialog {
  std::string caption;
  std::string text;
  ui::DialogIcon icon = ui::DialogIcon::None;
  ui::DialogButtons buttons = ui::DialogButtons::Ok;
  // Set for password dialogs, whose text is the prompt.
  bool isPassword = false;
  // Set for boxes that belong to no window (ShowTaskModalError).
  bool isTaskModal = false;
};

struct DialogAnswer {
  ui::DialogResult result = ui::DialogResult::Closed;
  // For password dialogs: the password typed before OK; nothing means Cancel.
  std::optional<std::string> password;
};

using DialogHandler = std::function<DialogAnswer(const RecordedDialog&)>;

// Answers every following dialog; without a handler each dialog is closed without a button. The
// handler runs while the box is "open": the window is disabled, and time advanced from inside it
// (AdvanceClock) runs ticks inside the box, as a real modal loop does.
void SetDialogHandler(DialogHandler handler);
// A handler that gives the answers in order, then closes every further dialog.
DialogHandler AnswerInOrder(std::vector<DialogAnswer> answers);

// Runs at every ProcessPendingMessages, as a window's pending messages would (a click on "X" in
// the middle of a listing, say).
void SetPendingMessagesHandler(std::function<void()> handler);
int PendingMessagesProcessedCount();

const std::vector<RecordedDialog>& RecordedDialogs();

// The sign-in window (platform/ui/sign_in_window.h) as it was shown.
struct RecordedSignInWindow {
  ui::SignInWindowContent content;
  ui::Point position;
};

// What the user does on one turn of an open sign-in window's loop.
enum class SignInWindowAction { Wait, PressButton, Close };
// Asked on every turn of the loop (about every 2 ms of real time), after the window has looked for
// the browser's return, until the window closes. Without a handler the user closes the window at
// once. A window still open after 30 s of real time is closed as by the user, so a test that
// waits in vain ends.
void SetSignInWindowHandler(std::function<SignInWindowAction(const RecordedSignInWindow&)> handler);
const std::vector<RecordedSignInWindow>& RecordedSignInWindows();

// What the live window shows and holds.
struct WindowRecord {
  std::string caption;
  bool shown = false;
  ui::Point position;
  std::string statusText;
  // Every status text set, in order; each one was redrawn at once when it was set.
  std::vector<std::string> statusHistory;
  bool progressVisible = false;
  int progressPosition = 0;
  int progressMax = 100;
  // The system timer as armed by the timer's rules: the moment its next tick falls due.
  bool timerArmed = false;
  std::uint64_t timerDueMs = 0;
  int ticksRun = 0;
};

// The window that exists now; nothing when there is none.
const WindowRecord* LiveWindow();

// The screen the window is placed on; 1920 x 1080 with the virtual desktop at (0, 0) by default.
void SetScreenMetrics(const ui::ScreenMetrics& screen);

// The test clock, in milliseconds since ResetHeadlessUi.
std::uint64_t ClockMs();
// Time passes while the thread waits for messages: each tick runs when it falls due. Called from
// inside a handler (a dialog's, say) it runs the ticks nested there, as a modal loop would.
void AdvanceClock(std::uint64_t ms);
// Time passes while the thread is busy in a step: no tick runs; the next processing of messages
// runs at most one of those that fell due.
void PassTimeBusy(std::uint64_t ms);

// Runs a step of the updater from the test as the message loop would: an EndProcessAtOnce inside it
// ends there, as the process would.
void RunFromTest(const std::function<void()>& step);

// The user presses "X" (ignored while a box disables the window).
void PressCloseButton();
// The system's close command, as from the taskbar button.
void SendCloseCommand();

// RunMessageLoop natively: advances the clock from tick to tick until the quit request, the end of
// the process, or until no timer is on (then nothing more could happen; it returns).
bool TerminateRequested();
// The exit code given to EndProcessAtOnce; nothing while the process "runs".
std::optional<int> EndedAtOnceWithExitCode();

// Forgets handlers, recordings, the clock and every request; every test starts from here.
void ResetHeadlessUi();

}  // namespace zura::platform::headless
