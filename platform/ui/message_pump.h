#pragma once
// Letting the user-interface thread breathe during a long step.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace zura::platform::ui {

// Takes every window message that is pending at this moment off the thread's queue and dispatches
// it, then returns. A quit request met here is taken off and not acted on.
void ProcessPendingMessages();

// A message handled in the middle of a long step can ask that step to stop (the user pressed "X"
// during an update, which must be undone before the updater ends). Whoever owns such a request
// sets a check here; a step that breathes through MessagePumpThrottle calls it right after the
// messages were processed, on the step's own stack and outside every window procedure, so the
// check may throw to end the step. Nothing (the default) checks nothing.
void SetInterruptionCheck(std::function<void()> check);

// Milliseconds on the clock the message loop's timer runs on (the test clock in the headless toolkit).
std::uint64_t MessageClockMs();

// For a step that could process messages far more often than anyone can see the difference (a
// download hands over thousands of blocks a second on a fast line): the first Breathe processes
// pending messages, later ones only once the interval has passed since the last processing. Going
// through the queue costs a round trip to the window system each time, and the window still
// repaints and "X" still ends the updater well within a person's reaction time.
class MessagePumpThrottle {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{30};

  explicit MessagePumpThrottle(std::chrono::milliseconds interval = kDefaultInterval) : interval_(interval) {}

  // Processes the pending messages when the interval has passed, then runs the interruption check.
  void Breathe();

 private:
  std::chrono::milliseconds interval_;
  std::optional<std::uint64_t> lastMs_;
};

}  // namespace zura::platform::ui
