/*
 * Finds a window by its caption, describes it with its controls, and operates it through window
 * messages or simulated mouse input. WaitForWindow returns a snapshot; the functions that act on a
 * window take from it only the handle and list the child windows afresh. Captions, bounds, focus
 * and states in the snapshot are therefore those of the moment it was taken.
 */
#include <windows.h>

#include <thread>

#include "platform/ui/automation.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::ui::automation {

namespace {

std::string WindowText(HWND window) {
  // WM_GETTEXT rather than GetWindowText: the latter does not read other processes' controls.
  const LRESULT length = ::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  // One more than the length, because WM_GETTEXT counts the terminator in the buffer size. Its
  // result leaves the terminator out, so the later resize cuts it off, along with any slack if the
  // text became shorter in between.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const LRESULT copied = ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(copied));
  return win32::Narrow(text);
}

std::string ClassOf(HWND window) {
  wchar_t name[256] = {};
  const int length = ::GetClassNameW(window, name, 256);
  return win32::Narrow(std::wstring_view(name, static_cast<size_t>(length)));
}

ScreenRect BoundsOf(HWND window) {
  // Zeroed first, so a window that has gone meanwhile yields an empty rectangle instead of stray
  // values.
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

std::string WithoutAccelerators(std::string text) {
  // "&Yes" then compares equal to "Yes". Every ampersand goes, so the text to look for must
  // contain none.
  std::erase(text, '&');
  return text;
}

struct Search {
  std::wstring caption;
  HWND found = nullptr;
};

// Returning TRUE continues the enumeration and FALSE ends it, so the first match wins. Visibility
// is tested first, which spares hidden windows the text messages.
BOOL CALLBACK MatchTopLevel(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (!::IsWindowVisible(window)) return TRUE;
  if (win32::Widen(WindowText(window)) != search->caption) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindVisibleTopLevel(const std::string& caption) {
  Search search{win32::Widen(caption)};
  ::EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

struct Descendants {
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM context) {
  reinterpret_cast<Descendants*>(context)->windows.push_back(window);
  return TRUE;
}

// EnumChildWindows also descends into children of children, so controls that sit on nested panels
// are included.
std::vector<HWND> DescendantsOf(HWND window) {
  Descendants descendants;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&descendants));
  return descendants.windows;
}

WindowInfo Describe(HWND window) {
  WindowInfo info;
  info.handle = reinterpret_cast<std::uintptr_t>(window);
  info.caption = WindowText(window);
  info.className = ClassOf(window);
  info.bounds = BoundsOf(window);
  info.visible = ::IsWindowVisible(window) != FALSE;
  info.enabled = ::IsWindowEnabled(window) != FALSE;
  DWORD processId = 0;
  const DWORD threadId = ::GetWindowThreadProcessId(window, &processId);
  info.processId = processId;
  // The focus of another thread is visible through its thread's input state.
  GUITHREADINFO thread{};
  // GetGUIThreadInfo fails unless the size is set. After a failure hwndFocus stays null and no
  // control is reported as focused.
  thread.cbSize = sizeof thread;
  ::GetGUIThreadInfo(threadId, &thread);
  for (HWND child : DescendantsOf(window)) {
    info.controls.push_back({ClassOf(child), WindowText(child), BoundsOf(child), ::IsWindowVisible(child) != FALSE,
                             ::IsWindowEnabled(child) != FALSE, child == thread.hwndFocus});
  }
  return info;
}

}  // namespace

std::optional<WindowInfo> WaitForWindow(const std::string& caption, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search comes before the time check, so even a timeout of 0 makes one attempt. The pause
    // between attempts can carry the wait a little past the deadline.
    if (HWND window = FindVisibleTopLevel(caption)) return Describe(window);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool WaitForWindowGone(const std::string& caption, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A window that is merely hidden, or has changed its caption, counts as gone too.
  while (FindVisibleTopLevel(caption) != nullptr) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool PressButton(const WindowInfo& window, const std::string& buttonText) {
  HWND top = reinterpret_cast<HWND>(window.handle);
  for (HWND child : DescendantsOf(top)) {
    if (ClassOf(child) != "Button" || WithoutAccelerators(WindowText(child)) != buttonText) continue;
    // The first button with this text decides: if it is disabled, no further one is tried.
    if (!::IsWindowEnabled(child)) return false;
    // Posted, not sent: the press may open a modal box or end the program, and either would keep
    // a sent message waiting.
    return ::PostMessageW(child, BM_CLICK, 0, 0) != FALSE;
  }
  return false;
}

bool TypeIntoFirstEdit(const WindowInfo& window, const std::string& text) {
  for (HWND child : DescendantsOf(reinterpret_cast<HWND>(window.handle))) {
    if (ClassOf(child) != "Edit") continue;
    const std::wstring wide = win32::Widen(text);
    DWORD_PTR ignored = 0;
    // Waits for the answer, so the text buffer stays valid while the control copies it. A control
    // that hangs costs at most about 5 seconds and gives false.
    return ::SendMessageTimeoutW(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG, 5000,
                                 &ignored) != 0;
  }
  return false;
}

bool SendCloseCommand(const WindowInfo& window) {
  // Posted, so true means that the command was queued, not that the window has closed.
  return ::PostMessageW(reinterpret_cast<HWND>(window.handle), WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
}

bool PressEscape(const WindowInfo& window) {
  HWND top = reinterpret_cast<HWND>(window.handle);
  GUITHREADINFO thread{};
  thread.cbSize = sizeof thread;
  HWND target = top;
  // The focused control gets the key only if it belongs to this window; otherwise, or if the query
  // fails, the window itself gets it.
  if (::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &thread) && thread.hwndFocus != nullptr &&
      (thread.hwndFocus == top || ::IsChild(top, thread.hwndFocus))) {
    target = thread.hwndFocus;
  }
  // Posted into the window's own queue, where its message loop (a dialog's IsDialogMessage) reads
  // keys; the scan code and repeat count are those of a single press.
  const UINT scanCode = ::MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC);
  // The low word is the repeat count and bits 16 to 23 hold the scan code: scan code 1 gives
  // 0x00010001.
  const LPARAM down = 1 | static_cast<LPARAM>(scanCode) << 16;
  // Bits 30 and 31 mark a key that was down and is now released.
  const LPARAM up = down | static_cast<LPARAM>(0xC0000000u);
  return ::PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, down) != FALSE &&
         ::PostMessageW(target, WM_KEYUP, VK_ESCAPE, up) != FALSE;
}

// Takes screen coordinates and moves the real pointer, so the click lands on whatever window is
// topmost there. Success means that both events, press and release, were inserted.
bool ClickAt(int x, int y) {
  if (!::SetCursorPos(x, y)) return false;
  INPUT inputs[2] = {};
  inputs[0].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].type = INPUT_MOUSE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  return ::SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// No value means that no control has this class; an empty string means that its window procedure
// lies in no module known to this process.
std::optional<std::string> ControlLibraryPath(const WindowInfo& window, const std::string& className) {
  for (HWND child : DescendantsOf(reinterpret_cast<HWND>(window.handle))) {
    if (ClassOf(child) != className) continue;
    // The library whose code the control's window procedure is: the class's module handle names
    // the program that created the control on Wine, not the library behind the class.
    const auto procedure = reinterpret_cast<const wchar_t*>(::GetWindowLongPtrW(child, GWLP_WNDPROC));
    HMODULE module = nullptr;
    // The flags make the second argument an address instead of a name, and leave the module's
    // reference count alone, so there is nothing to release.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              procedure, &module)) {
      return std::string();
    }
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
    return win32::Narrow(path);
  }
  return std::nullopt;
}

}  // namespace zura::platform::ui::automation
