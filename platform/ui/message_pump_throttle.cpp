#include "platform/ui/message_pump.h"

namespace zura::platform::ui {

void MessagePumpThrottle::Breathe() {
  const std::uint64_t now = MessageClockMs();
  if (lastMs_ && now - *lastMs_ < static_cast<std::uint64_t>(interval_.count())) return;
  // Stamped before the processing: a handler that runs long (a repaint, a box) does not make the
  // next block wait a further interval.
  lastMs_ = now;
  ProcessPendingMessages();
}

}  // namespace zura::platform::ui
