#include <windows.h>

#include "platform/ui/message_pump.h"

namespace zura::platform::ui {

void ProcessPendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A quit request is taken off here and not acted on: only the message loop ends the updater.
    if (message.message == WM_QUIT) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace zura::platform::ui
