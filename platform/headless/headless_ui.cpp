#include "platform/headless/headless_ui.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/ui/message_pump.h"
#include "platform/ui/updater_layout.h"
#include "platform/ui/window.h"
#include "platform/ui/window_backend.h"

namespace zura::platform {

namespace ui::detail {

struct WindowImpl {
  WindowEvents events;
  headless::WindowRecord record;
  unsigned timerIntervalMs = 0;
};

}  // namespace ui::detail

namespace {

// Thrown by EndProcessAtOnce: unwinds the handlers that were running, as the process would simply
// stop, up to the outermost entry of the test (AdvanceClock, PressCloseButton...). Not derived from
// std::exception, so no handler of the updater can catch it by mistake.
struct ProcessEnded {
  int exitCode;
};

struct HeadlessUiState {
  headless::DialogHandler dialogHandler;
  std::function<void()> pendingMessagesHandler;
  int pendingMessagesProcessed = 0;
  std::vector<headless::RecordedDialog> dialogs;
  std::function<headless::SignInWindowAction(const headless::RecordedSignInWindow&)> signInWindowHandler;
  std::vector<headless::RecordedSignInWindow> signInWindows;
  int openDialogs = 0;

  ui::ScreenMetrics screen{1920, 1080, 0, 0};
  std::uint64_t nowMs = 0;
  bool terminateRequested = false;
  std::optional<int> endedWithExitCode;
  ui::ScreenCursor cursor = ui::ScreenCursor::Default;
  int entryDepth = 0;
};

HeadlessUiState& State() {
  static HeadlessUiState state;
  return state;
}

// The window outlives resets of the recordings: a test may reset before it creates its window.
ui::detail::WindowImpl* liveWindow = nullptr;

bool ProcessGone() { return State().terminateRequested || State().endedWithExitCode.has_value(); }

headless::DialogAnswer Answer(const headless::RecordedDialog& dialog) {
  State().dialogs.push_back(dialog);
  if (!State().dialogHandler) return {};
  ++State().openDialogs;
  struct Closing {
    ~Closing() { --State().openDialogs; }
  } closing;
  return State().dialogHandler(dialog);
}

// Every way in from the test goes through here, so that the end of the process stops at the test.
template <typename Action>
void AsTestEntry(Action action) {
  ++State().entryDepth;
  try {
    action();
  } catch (const ProcessEnded&) {
    if (--State().entryDepth > 0) throw;
    return;
  } catch (...) {
    --State().entryDepth;
    throw;
  }
  --State().entryDepth;
}

// Runs the window's pending tick, if one has fallen due by now.
void RunDueTick() {
  ui::detail::WindowImpl* window = liveWindow;
  if (window == nullptr || ProcessGone()) return;
  headless::WindowRecord& record = window->record;
  if (!record.timerArmed || State().nowMs < record.timerDueMs) return;
  // Ticks missed while the thread was busy collapse into this one; the next falls due on the
  // timer's own beat. Handlers that re-arm the timer override this.
  const std::uint64_t interval = window->timerIntervalMs;
  record.timerDueMs += interval * ((State().nowMs - record.timerDueMs) / interval + 1);
  ++record.ticksRun;
  ui::detail::RunHandler(window->events.timer, window->events);
}

std::optional<std::uint64_t> NextDue() {
  if (liveWindow == nullptr || ProcessGone() || !liveWindow->record.timerArmed) return std::nullopt;
  return liveWindow->record.timerDueMs;
}

void AdvanceTo(std::uint64_t target) {
  for (auto due = NextDue(); due && *due <= target; due = NextDue()) {
    State().nowMs = std::max(State().nowMs, *due);
    RunDueTick();
  }
  State().nowMs = std::max(State().nowMs, target);
}

}  // namespace

namespace headless {

void SetDialogHandler(DialogHandler handler) { State().dialogHandler = std::move(handler); }

DialogHandler AnswerInOrder(std::vector<DialogAnswer> answers) {
  auto queue = std::make_shared<std::deque<DialogAnswer>>(answers.begin(), answers.end());
  return [queue](const RecordedDialog&) {
    if (queue->empty()) return DialogAnswer{};
    DialogAnswer answer = queue->front();
    queue->pop_front();
    return answer;
  };
}

void SetPendingMessagesHandler(std::function<void()> handler) { State().pendingMessagesHandler = std::move(handler); }
int PendingMessagesProcessedCount() { return State().pendingMessagesProcessed; }
const std::vector<RecordedDialog>& RecordedDialogs() { return State().dialogs; }

void SetSignInWindowHandler(std::function<SignInWindowAction(const RecordedSignInWindow&)> handler) {
  State().signInWindowHandler = std::move(handler);
}
const std::vector<RecordedSignInWindow>& RecordedSignInWindows() { return State().signInWindows; }

const WindowRecord* LiveWindow() { return liveWindow != nullptr ? &liveWindow->record : nullptr; }
void SetScreenMetrics(const ui::ScreenMetrics& screen) { State().screen = screen; }

std::uint64_t ClockMs() { return State().nowMs; }

void AdvanceClock(std::uint64_t ms) {
  const std::uint64_t target = State().nowMs + ms;
  AsTestEntry([&] { AdvanceTo(target); });
}

void PassTimeBusy(std::uint64_t ms) { State().nowMs += ms; }

void RunFromTest(const std::function<void()>& step) { AsTestEntry(step); }

void PressCloseButton() {
  if (liveWindow == nullptr || ProcessGone() || State().openDialogs > 0) return;
  AsTestEntry([] { ui::detail::RunHandler(liveWindow->events.closeButton, liveWindow->events); });
}

void SendCloseCommand() {
  if (liveWindow == nullptr || ProcessGone() || State().openDialogs > 0) return;
  ui::RequestTerminate();
}

bool TerminateRequested() { return State().terminateRequested; }
std::optional<int> EndedAtOnceWithExitCode() { return State().endedWithExitCode; }

void ResetHeadlessUi() { State() = HeadlessUiState{}; }

}  // namespace headless

namespace ui {

// Dialogs ----------------------------------------------------------------------------------------

DialogResult ShowDialog(const std::string& caption, const std::string& text, DialogIcon icon, DialogButtons buttons) {
  return Answer({caption, text, icon, buttons, false, false}).result;
}

std::optional<std::string> AskPassword(const std::string& caption, const std::string& prompt, size_t maxLength) {
  const headless::DialogAnswer answer = Answer({caption, prompt, DialogIcon::None, DialogButtons::Ok, true, false});
  if (answer.result != DialogResult::Ok || !answer.password) return std::nullopt;
  return answer.password->substr(0, maxLength);
}

void ShowTaskModalError(const std::string& caption, const std::string& text) {
  Answer({caption, text, DialogIcon::Error, DialogButtons::Ok, false, true});
}

SignInWindowResult ShowSignInWindow(const SignInWindowContent& content, const SignInWindowEvents& events) {
  State().signInWindows.push_back({content, InitialWindowPosition(State().screen, content.width, content.height)});
  const headless::RecordedSignInWindow record = State().signInWindows.back();
  // Modal: "X" and the system's close command do nothing while it is open.
  ++State().openDialogs;
  struct Closing {
    ~Closing() { --State().openDialogs; }
  } closing;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (events.done && events.done()) return SignInWindowResult::Done;
    const headless::SignInWindowAction action = State().signInWindowHandler
                                                    ? State().signInWindowHandler(record)
                                                    : headless::SignInWindowAction::Close;
    if (action == headless::SignInWindowAction::Close || std::chrono::steady_clock::now() >= giveUp) {
      return SignInWindowResult::Closed;
    }
    if (action == headless::SignInWindowAction::PressButton && events.buttonPressed) events.buttonPressed();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Message loop -----------------------------------------------------------------------------------

void ProcessPendingMessages() {
  ++State().pendingMessagesProcessed;
  if (State().pendingMessagesHandler) State().pendingMessagesHandler();
  // A quit request met here is taken off and not acted on, as the Win32 toolkit does.
  State().terminateRequested = false;
  RunDueTick();
}

std::uint64_t MessageClockMs() { return State().nowMs; }

void RunMessageLoop() {
  AsTestEntry([] {
    for (auto due = NextDue(); due; due = NextDue()) AdvanceTo(*due);
  });
}

void RequestTerminate() { State().terminateRequested = true; }

void EndProcessAtOnce(int exitCode) {
  State().endedWithExitCode = exitCode;
  throw ProcessEnded{exitCode};
}

void SetScreenCursor(ScreenCursor cursor) { State().cursor = cursor; }
ScreenCursor GetScreenCursor() { return State().cursor; }

// The window -------------------------------------------------------------------------------------

MainWindow::MainWindow(const std::string& caption, WindowEvents events)
    : impl_(std::make_unique<detail::WindowImpl>()), memo_(*impl_), progress_(*impl_), timer_(*impl_) {
  if (liveWindow != nullptr) throw std::logic_error("one updater window at a time");
  impl_->events = std::move(events);
  impl_->record.caption = caption;
  liveWindow = impl_.get();
}

MainWindow::~MainWindow() { liveWindow = nullptr; }

std::string MainWindow::Caption() const { return impl_->record.caption; }

void MainWindow::Show() {
  if (impl_->record.shown) return;
  detail::RunHandler(impl_->events.show, impl_->events);
  impl_->record.position = InitialWindowPosition(State().screen, ui::layout::kWindowWidth, ui::layout::kWindowHeight);
  impl_->record.shown = true;
}

std::string Memo::Text() const { return window_.record.statusText; }

void Memo::SetText(const std::string& text) {
  if (text == window_.record.statusText) return;
  window_.record.statusText = text;
  window_.record.statusHistory.push_back(text);
}

bool ProgressBar::Visible() const { return window_.record.progressVisible; }
void ProgressBar::SetVisible(bool visible) { window_.record.progressVisible = visible; }
int ProgressBar::Position() const { return window_.record.progressPosition; }
void ProgressBar::SetPosition(int position) {
  window_.record.progressPosition = std::clamp(position, 0, window_.record.progressMax);
}
int ProgressBar::Max() const { return window_.record.progressMax; }
void ProgressBar::SetMax(int max) {
  window_.record.progressMax = max;
  window_.record.progressPosition = std::clamp(window_.record.progressPosition, 0, max);
}

namespace detail {

void ArmTimer(WindowImpl& window, unsigned intervalMs) {
  window.timerIntervalMs = intervalMs;
  window.record.timerArmed = true;
  window.record.timerDueMs = State().nowMs + intervalMs;
}

void DisarmTimer(WindowImpl& window) { window.record.timerArmed = false; }

bool IsProcessEnd(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ProcessEnded&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

}  // namespace ui

}  // namespace zura::platform
