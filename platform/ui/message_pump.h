#pragma once
// Letting the user-interface thread breathe during a long step.

#include <chrono>
#include <cstdint>
#include <optional>

namespace zura::platform::ui {

// Takes every window message that is pending at this moment off the thread's queue and dispatches
// it, then returns. A quit request met here is taken off and not acted on.
void ProcessPendingMessages();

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

  void Breathe();

 private:
  std::chrono::milliseconds interval_;
  std::optional<std::uint64_t> lastMs_;
};

}  // namespace zura::platform::ui
