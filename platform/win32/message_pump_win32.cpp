#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "platform/ui/message_pump.h"
#include "platform/ui/window.h"
#include "platform/win32/ui_state_win32.h"

namespace zura::platform::ui {

void ProcessPendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A quit request is taken off here and not acted on: the step goes on, the message loop never
    // sees the request, and the updater ends when its cycle asks for it at the final status.
    if (message.message == WM_QUIT) {
      win32::ClearQuitRequested();
      continue;
    }
    if (win32::PreTranslateWindowMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

std::uint64_t MessageClockMs() { return ::GetTickCount64(); }

void RunMessageLoop() {
  MSG message;
  while (!win32::QuitRequested()) {
    // -1 (an invalid window handle, which we never pass) ends the loop as a quit would.
    if (::GetMessageW(&message, nullptr, 0, 0) <= 0) break;
    if (win32::PreTranslateWindowMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

void RequestTerminate() {
  win32::SetQuitRequested();
  ::PostQuitMessage(0);
}

void EndProcessAtOnce(int exitCode) { std::exit(exitCode); }

}  // namespace zura::platform::ui
