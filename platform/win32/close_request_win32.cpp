#include <windows.h>

#include "platform/close_request.h"

namespace zura::platform {

namespace {

constexpr wchar_t kClassName[] = L"ZuraCloseRequests";

// The window's own flag, so that its procedure needs no global state.
LRESULT CALLBACK CloseRequestProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // Kept alive: whether to end is the program's decision, not the window's.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 1);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

struct CloseRequests::State {
  HWND window = nullptr;
};

CloseRequests::CloseRequests() : state_(std::make_unique<State>()) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CloseRequestProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  ::RegisterClassW(&windowClass);
  // Top-level and never shown: a hidden window is still one of the process's top-level windows.
  state_->window = ::CreateWindowExW(0, kClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     windowClass.hInstance, nullptr);
}

CloseRequests::~CloseRequests() {
  if (state_->window) ::DestroyWindow(state_->window);
}

bool CloseRequests::Wait(std::chrono::milliseconds limit) {
  if (!state_->window) {
    ::Sleep(static_cast<DWORD>(limit.count()));
    return false;
  }
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (::SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0) != 0) return true;
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

}  // namespace zura::platform
