#include "platform/ui/message_pump.h"

#include <utility>

namespace zura::platform::ui {

namespace {

std::function<void()>& InterruptionCheck() {
  static std::function<void()> check;
  return check;
}

}  // namespace

void SetInterruptionCheck(std::function<void()> check) { InterruptionCheck() = std::move(check); }

void MessagePumpThrottle::Breathe() {
  const std::uint64_t now = MessageClockMs();
  if (lastMs_ && now - *lastMs_ < static_cast<std::uint64_t>(interval_.count())) return;
  // Stamped before the processing: a handler that runs long (a repaint, a box) does not make the
  // next block wait a further interval.
  lastMs_ = now;
  ProcessPendingMessages();
  if (const std::function<void()>& check = InterruptionCheck()) check();
}

}  // namespace zura::platform::ui
