#pragma once
// The updater's one window: a borderless top-level window painted in a key colour that the window
// system leaves fully transparent, so that only a small panel shows (title, progress bar, status
// text, "X"). The window also carries the message-loop timer that drives the update cycle.
//
// Win32: real controls on a layered window. Native: the headless toolkit records everything and
// runs the timer on a clock the test advances (platform/headless/headless_ui.h).

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace zura::platform::ui {

namespace detail {
struct WindowImpl;
}

// What the window reports to its owner. Every handler runs on the user-interface thread, inside
// the message loop or a nested one (a modal box, ProcessPendingMessages).
struct WindowEvents {
  // The window is about to be shown for the first time: before it is placed and made visible.
  std::function<void()> show;
  // "X" was pressed: clicked, or Enter or Space while it has the focus.
  std::function<void()> closeButton;
  // The timer fell due.
  std::function<void()> timer;
  // An exception escaped one of the handlers above. No exception crosses the window procedure:
  // this is where it ends, and the window stays as the handler left it.
  std::function<void(const std::exception&)> escapedError;
};

// The multi-line status text box: read-only for the user, centred, wrapping at its width.
class Memo {
 public:
  std::string Text() const;
  // Replaces the whole text (line breaks as CR LF) and redraws the box at once, without waiting for
  // the message loop. Setting the text already shown changes nothing.
  void SetText(const std::string& text);

 private:
  friend class MainWindow;
  explicit Memo(detail::WindowImpl& window) : window_(window) {}
  detail::WindowImpl& window_;
};

class ProgressBar {
 public:
  bool Visible() const;
  void SetVisible(bool visible);
  int Position() const;
  void SetPosition(int position);
  int Max() const;
  void SetMax(int max);

 private:
  friend class MainWindow;
  explicit ProgressBar(detail::WindowImpl& window) : window_(window) {}
  detail::WindowImpl& window_;
};

// The message-loop timer. Switching it on, or changing its interval while it is on, restarts its
// count: the next tick falls due one full interval later. Switching it on when it is on, or setting
// the interval it already has, changes nothing; setting the interval while it is off only stores
// it. Ticks that fall due while the thread is busy are not queued: at most one is pending, and it
// runs when the thread next processes messages. An interval of 0 never ticks.
class Timer {
 public:
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  unsigned Interval() const { return intervalMs_; }
  void SetInterval(unsigned intervalMs);

 private:
  friend class MainWindow;
  explicit Timer(detail::WindowImpl& window) : window_(window) {}
  void RestartCount();
  detail::WindowImpl& window_;
  bool enabled_ = false;
  unsigned intervalMs_ = 1000;
};

class MainWindow {
 public:
  // Creates the window with its controls, hidden. There is one at a time; it owns its taskbar
  // button and is the owner of every modal box shown while it exists. Throws std::runtime_error when
  // the system refuses to create it.
  MainWindow(const std::string& caption, WindowEvents events);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  std::string Caption() const;
  Memo& StatusMemo() { return memo_; }
  ProgressBar& Progress() { return progress_; }
  Timer& CycleTimer() { return timer_; }

  // The first call runs the show handler, then places the window on the primary monitor (see
  // placement.h) and shows it activated, with the focus on "X". Later calls do nothing.
  void Show();

 private:
  std::unique_ptr<detail::WindowImpl> impl_;
  Memo memo_;
  ProgressBar progress_;
  Timer timer_;
};

// Processes messages until a quit request arrives (RequestTerminate, or the system's close
// command on the window). No tick runs after the request.
void RunMessageLoop();

// Asks the application to end: a quit request is posted and the message loop ends when it
// reaches it. Taken off and ignored by ProcessPendingMessages in a nested step.
void RequestTerminate();

// Ends the process at once with the exit code: std::exit on Windows, so the exit steps registered
// with std::atexit still run. Natively it unwinds to the headless toolkit, which records it.
[[noreturn]] void EndProcessAtOnce(int exitCode);

}  // namespace zura::platform::ui
