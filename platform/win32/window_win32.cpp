#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <stdexcept>

#include "platform/ui/cursor.h"
#include "platform/ui/placement.h"
#include "platform/ui/updater_layout.h"
#include "platform/ui/window.h"
#include "platform/ui/window_backend.h"
#include "platform/win32/controls_win32.h"
#include "platform/win32/ui_state_win32.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace ui::detail {

struct WindowImpl {
  WindowEvents events;
  win32::ScopedBrush keyBrush;
  win32::ScopedFont windowFont;
  win32::ScopedFont closeButtonFont;
  win32::ScopedFont titleFont;
  // Destroyed before the fonts and the brush it paints with (members go in reverse order).
  win32::ScopedWindow window;
  HWND memo = nullptr;
  HWND progressBar = nullptr;
  // The bar's position and maximum as the updater set them. The control itself gets one step per
  // pixel of its width: a download sets the position for every received block, and each change of
  // the control's position repaints it at once, which under a layered window costs a trip through
  // the window system; a position that moves no pixel is not handed on.
  int progressPosition = 0;
  int progressMax = 100;
  int progressStep = 0;
  HWND closeButton = nullptr;
  bool shown = false;
};

}  // namespace ui::detail

namespace win32 {

namespace {

using ui::detail::WindowImpl;
namespace layout = ui::layout;

constexpr wchar_t kWindowClass[] = L"ZuRaUpdaterWindow";
constexpr UINT_PTR kCycleTimerId = 1;
constexpr int kProgressSteps = layout::ProgressBar1.width;

HWND mainWindow = nullptr;
bool quitRequested = false;
ui::ScreenCursor screenCursor = ui::ScreenCursor::Default;

WindowImpl* ImplOf(HWND window) { return reinterpret_cast<WindowImpl*>(::GetWindowLongPtrW(window, GWLP_USERDATA)); }

HCURSOR CursorHandle(ui::ScreenCursor cursor) {
  return ::LoadCursorW(nullptr, cursor == ui::ScreenCursor::HourGlass ? IDC_WAIT : IDC_ARROW);
}

LRESULT HandleMessage(WindowImpl& impl, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT area;
      ::GetClientRect(window, &area);
      ::FillRect(reinterpret_cast<HDC>(wParam), &area, impl.keyBrush.Get());
      return 1;
    }
    case WM_TIMER:
      // A tick that was already pending when the quit request came is dropped.
      if (wParam == kCycleTimerId && !QuitRequested()) ui::detail::RunHandler(impl.events.timer, impl.events);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCloseButtonId && HIWORD(wParam) == BN_CLICKED) {
        ui::detail::RunHandler(impl.events.closeButton, impl.events);
      }
      return 0;
    case WM_ACTIVATE:
      // "X" takes the focus whenever the window becomes active, so Enter or Space presses it.
      if (LOWORD(wParam) != WA_INACTIVE) ::SetFocus(impl.closeButton);
      return 0;
    case WM_SETCURSOR:
      if (screenCursor != ui::ScreenCursor::Default) {
        ::SetCursor(CursorHandle(screenCursor));
        return TRUE;
      }
      break;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      limits->ptMinTrackSize = {layout::kWindowWidth, layout::kWindowHeight};
      return 0;
    }
    case WM_NCDESTROY:
      // The last message: nothing may reach the window's state after this.
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    case WM_CLOSE:
      // The system's close command (from the taskbar button, say) ends the updater the ordinary
      // way; the window itself goes at exit.
      ui::RequestTerminate();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  WindowImpl* impl = ImplOf(window);
  if (impl == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  return HandleMessage(*impl, window, message, wParam, lParam);
}

void RegisterWindowClass() {
  static const bool registered = [] {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The executable's main icon when it carries one, for the taskbar button.
    windowClass.hIcon = ::LoadIconW(windowClass.hInstance, L"MAINICON");
    if (windowClass.hIcon == nullptr) windowClass.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered) throw std::runtime_error("The updater window class could not be registered.");
}

void SetFont(HWND control, const ScopedFont& font) {
  ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
}

// Builds the panel and its controls. "X" is put on top of pnlX, which it overlaps; the tab order
// ("X", then the status text) is kept by PreTranslateWindowMessage.
void CreateControls(WindowImpl& impl) {
  HWND window = impl.window.Get();
  HWND panel = CreatePanel(window, layout::pnlmAIN, Bevel::Raised);
  CreatePanel(panel, layout::pnl1, Bevel::None);
  CreatePanel(panel, layout::pnlX, Bevel::None);
  HWND textPanel = CreatePanel(panel, layout::pnl2, Bevel::None);

  impl.closeButton = CreateControl(panel, WC_BUTTONW, Widen(layout::kCloseButtonText).c_str(),
                                   WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, layout::btncLOSE, kCloseButtonId);
  // Above pnlX, which it overlaps.
  ::SetWindowPos(impl.closeButton, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  HWND title = CreateControl(textPanel, WC_STATICW, Widen(layout::kTitleText).c_str(),
                             WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, layout::lbl1, kTitleLabelId);
  impl.progressBar = CreateControl(textPanel, PROGRESS_CLASSW, L"", 0, layout::ProgressBar1, kProgressBarId);
  ::SendMessageW(impl.progressBar, PBM_SETRANGE32, 0, kProgressSteps);
  ::SendMessageW(impl.progressBar, PBM_SETPOS, 0, 0);
  // Wraps at its width (no horizontal auto-scroll), no border, no scroll bars; read-only, but the
  // user may focus it and select its text.
  impl.memo = CreateControl(textPanel, WC_EDITW, L"", WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_CENTER,
                            layout::mmoUpdate, kStatusMemoId);

  SetFont(title, impl.titleFont);
  SetFont(impl.closeButton, impl.closeButtonFont);
  SetFont(impl.memo, impl.windowFont);
}

// A maximum of 0 or less shows an empty bar.
int ProgressStepOf(const WindowImpl& impl) {
  if (impl.progressMax <= 0) return 0;
  return static_cast<int>(static_cast<long long>(impl.progressPosition) * kProgressSteps / impl.progressMax);
}

void ShowProgressStep(WindowImpl& impl) {
  const int step = ProgressStepOf(impl);
  if (step == impl.progressStep) return;
  impl.progressStep = step;
  ::SendMessageW(impl.progressBar, PBM_SETPOS, step, 0);
}

}  // namespace

HWND MainWindowHandle() { return mainWindow; }
void SetMainWindowHandle(HWND window) { mainWindow = window; }
HWND DialogOwner() { return mainWindow != nullptr ? mainWindow : ::GetActiveWindow(); }
bool QuitRequested() { return quitRequested; }
void SetQuitRequested() { quitRequested = true; }
void ClearQuitRequested() { quitRequested = false; }

bool PreTranslateWindowMessage(const MSG& message) {
  WindowImpl* impl = mainWindow != nullptr ? ImplOf(mainWindow) : nullptr;
  if (impl == nullptr || message.message != WM_KEYDOWN) return false;
  const HWND focus = ::GetFocus();
  if (focus != impl->closeButton && focus != impl->memo) return false;
  switch (message.wParam) {
    case VK_TAB:
      // Two focusable controls: Tab and Shift+Tab both move to the other one.
      ::SetFocus(focus == impl->closeButton ? impl->memo : impl->closeButton);
      return true;
    case VK_RETURN:
      if (focus != impl->closeButton) return false;
      ::SendMessageW(impl->closeButton, BM_CLICK, 0, 0);
      return true;
    default:
      return false;
  }
}

}  // namespace win32

namespace ui {

MainWindow::MainWindow(const std::string& caption, WindowEvents events)
    : impl_(std::make_unique<detail::WindowImpl>()), memo_(*impl_), progress_(*impl_), timer_(*impl_) {
  if (win32::MainWindowHandle() != nullptr) throw std::logic_error("one updater window at a time");
  win32::RegisterWindowClass();
  impl_->events = std::move(events);
  impl_->keyBrush.Reset(::CreateSolidBrush(RGB(layout::kKeyRed, layout::kKeyGreen, layout::kKeyBlue)));
  impl_->windowFont = win32::CreateTahoma(layout::kFontCharacterHeight, win32::FontHeight::Character, false);
  impl_->closeButtonFont = win32::CreateTahoma(layout::kFontCharacterHeight, win32::FontHeight::Character, true);
  impl_->titleFont = win32::CreateTahoma(layout::kTitleFontCellHeight, win32::FontHeight::Cell, true);

  // Unowned and WS_EX_APPWINDOW: the window has its own taskbar button. WS_POPUP without a frame:
  // no border, caption bar, system menu or sizing.
  impl_->window.Reset(::CreateWindowExW(WS_EX_LAYERED | WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, win32::kWindowClass,
                                        win32::Widen(caption).c_str(), WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                        layout::kWindowWidth, layout::kWindowHeight, nullptr, nullptr,
                                        ::GetModuleHandleW(nullptr), impl_.get()));
  if (!impl_->window) throw std::runtime_error("The updater window could not be created.");
  // The key colour is left out entirely and nothing else is blended.
  ::SetLayeredWindowAttributes(impl_->window.Get(), RGB(layout::kKeyRed, layout::kKeyGreen, layout::kKeyBlue), 0,
                               LWA_COLORKEY);
  win32::CreateControls(*impl_);
  win32::SetMainWindowHandle(impl_->window.Get());
}

MainWindow::~MainWindow() {
  win32::SetMainWindowHandle(nullptr);
  ::KillTimer(impl_->window.Get(), win32::kCycleTimerId);
}

std::string MainWindow::Caption() const {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(impl_->window.Get())) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(impl_->window.Get(), text.data(), static_cast<int>(text.size()))));
  return win32::Narrow(text);
}

void MainWindow::Show() {
  if (impl_->shown) return;
  impl_->shown = true;
  detail::RunHandler(impl_->events.show, impl_->events);
  const ScreenMetrics screen{::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                             ::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN)};
  const Point corner = InitialWindowPosition(screen, layout::kWindowWidth, layout::kWindowHeight);
  HWND window = impl_->window.Get();
  ::SetWindowPos(window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  ::SetFocus(impl_->closeButton);
  ::UpdateWindow(window);
}

std::string Memo::Text() const {
  std::wstring text(static_cast<size_t>(::GetWindowTextLengthW(window_.memo)) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(window_.memo, text.data(), static_cast<int>(text.size()))));
  return win32::Narrow(text);
}

void Memo::SetText(const std::string& text) {
  if (text == Text()) return;
  ::SetWindowTextW(window_.memo, win32::Widen(text).c_str());
  // The thread stays in the tick until its step ends; the user must see the text now.
  ::RedrawWindow(window_.memo, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

bool ProgressBar::Visible() const { return (::GetWindowLongW(window_.progressBar, GWL_STYLE) & WS_VISIBLE) != 0; }
void ProgressBar::SetVisible(bool visible) { ::ShowWindow(window_.progressBar, visible ? SW_SHOWNA : SW_HIDE); }
int ProgressBar::Position() const { return window_.progressPosition; }
void ProgressBar::SetPosition(int position) {
  // Held within the range, as the control holds its own position.
  window_.progressPosition = std::min(std::max(position, 0), window_.progressMax);
  win32::ShowProgressStep(window_);
}
int ProgressBar::Max() const { return window_.progressMax; }
void ProgressBar::SetMax(int max) {
  window_.progressMax = max;
  window_.progressPosition = std::min(std::max(window_.progressPosition, 0), max);
  win32::ShowProgressStep(window_);
}

void SetScreenCursor(ScreenCursor cursor) {
  win32::screenCursor = cursor;
  ::SetCursor(win32::CursorHandle(cursor));
}

ScreenCursor GetScreenCursor() { return win32::screenCursor; }

namespace detail {

void ArmTimer(WindowImpl& window, unsigned intervalMs) {
  // SetTimer on an existing id replaces it and restarts its count. The system posts at most one
  // WM_TIMER at a time, so ticks missed while busy collapse into one.
  ::SetTimer(window.window.Get(), win32::kCycleTimerId, intervalMs, nullptr);
}

void DisarmTimer(WindowImpl& window) { ::KillTimer(window.window.Get(), win32::kCycleTimerId); }

// "X" ends the process with std::exit here: nothing is thrown for it.
bool IsProcessEnd(const std::exception_ptr&) { return false; }

}  // namespace detail

}  // namespace ui

}  // namespace zura::platform
