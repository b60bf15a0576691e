#pragma once
// Letting the user-interface thread breathe during a long step.

namespace zura::platform::ui {

// Takes every window message that is pending at this moment off the thread's queue and dispatches
// it, then returns. A quit request met here is taken off and not acted on.
void ProcessPendingMessages();

}  // namespace zura::platform::ui
