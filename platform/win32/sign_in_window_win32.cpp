#include <windows.h>

#include <exception>
#include <stdexcept>

#include "platform/ui/placement.h"
#include "platform/ui/sign_in_window.h"
#include "platform/win32/controls_win32.h"
#include "platform/win32/ui_state_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::ui {

namespace {

constexpr wchar_t kWindowClass[] = L"ZuRaSignInWindow";
constexpr UINT_PTR kPollTimerId = 1;
// Often enough that the window goes as soon as the browser is back, seldom enough to cost nothing.
constexpr UINT kPollIntervalMs = 50;
constexpr int kButtonId = 100;
constexpr int kMargin = 24;
constexpr int kButtonWidth = 220;
constexpr int kButtonHeight = 32;

struct SignInState {
  const SignInWindowEvents* events = nullptr;
  bool finished = false;
  SignInWindowResult result = SignInWindowResult::Closed;
  // An error of an event closes the window; it is raised again once the window is gone, so that
  // nothing unwinds through the window procedure.
  std::exception_ptr error;
};

void Finish(SignInState& state, SignInWindowResult result) {
  if (state.finished) return;
  state.finished = true;
  state.result = result;
}

template <typename Event>
void RunEvent(SignInState& state, const Event& event) {
  try {
    event();
  } catch (...) {
    state.error = std::current_exception();
    Finish(state, SignInWindowResult::Closed);
  }
}

LRESULT CALLBACK SignInWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* state = reinterpret_cast<SignInState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_TIMER:
      if (wParam == kPollTimerId && !state->finished && state->events->done) {
        RunEvent(*state, [&] {
          if (state->events->done()) Finish(*state, SignInWindowResult::Done);
        });
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kButtonId && HIWORD(wParam) == BN_CLICKED && state->events->buttonPressed) {
        RunEvent(*state, state->events->buttonPressed);
      }
      return 0;
    case WM_CLOSE:
      // The user cancels the sign-in; the loop below takes the window down.
      Finish(*state, SignInWindowResult::Closed);
      return 0;
    case WM_NCDESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void RegisterSignInWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = SignInWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered) throw std::runtime_error("The sign-in window class could not be registered.");
}

}  // namespace

SignInWindowResult ShowSignInWindow(const SignInWindowContent& content, const SignInWindowEvents& events) {
  RegisterSignInWindowClass();
  SignInState state;
  state.events = &events;

  const ScreenMetrics screen{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                             ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN)};
  const Point corner = InitialWindowPosition(screen, content.width, content.height);
  const HWND owner = win32::MainWindowHandle();
  win32::ScopedWindow window(
      ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kWindowClass, win32::Widen(content.caption).c_str(),
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, corner.x, corner.y, content.width,
                        content.height, owner, nullptr, ::GetModuleHandleW(nullptr), &state));
  if (!window) throw std::runtime_error("The sign-in window could not be created.");

  RECT client;
  ::GetClientRect(window.Get(), &client);
  const win32::ScopedFont font = win32::CreateTahoma(16, win32::FontHeight::Cell, false);
  const HWND text =
      ::CreateWindowExW(0, L"STATIC", win32::Widen(content.text).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                        kMargin, kMargin, client.right - 2 * kMargin, client.bottom - 3 * kMargin - kButtonHeight,
                        window.Get(), nullptr, ::GetModuleHandleW(nullptr), nullptr);
  const HWND button = ::CreateWindowExW(
      0, L"BUTTON", win32::Widen(content.buttonText).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
      (client.right - kButtonWidth) / 2, client.bottom - kMargin - kButtonHeight, kButtonWidth, kButtonHeight,
      window.Get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonId)), ::GetModuleHandleW(nullptr), nullptr);
  for (const HWND control : {text, button}) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
  }

  // Modal: the updater window, "X" included, takes no input while this one is open.
  const bool ownerWasEnabled = owner != nullptr && !::EnableWindow(owner, FALSE);
  ::ShowWindow(window.Get(), SW_SHOWNORMAL);
  ::SetForegroundWindow(window.Get());
  ::SetFocus(button);
  ::SetTimer(window.Get(), kPollTimerId, kPollIntervalMs, nullptr);

  MSG message;
  while (!state.finished) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got <= 0) {
      // A quit request ends the sign-in; the application's own loop acts on it afterwards.
      if (got == 0) win32::SetQuitRequested();
      Finish(state, SignInWindowResult::Closed);
      break;
    }
    if (::IsDialogMessageW(window.Get(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  ::KillTimer(window.Get(), kPollTimerId);
  // Enabled again before this window goes, so that the activation returns to it and not to
  // another program.
  if (ownerWasEnabled) ::EnableWindow(owner, TRUE);
  window.Reset();
  if (state.error) std::rethrow_exception(state.error);
  return state.result;
}

}  // namespace zura::platform::ui
