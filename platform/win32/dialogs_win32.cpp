/*
 * Shows modal message boxes, translating icons and button sets into MessageBoxW flags and its
 * result back into a DialogResult. Both functions return only after the box has closed, but its
 * own message loop keeps dispatching, so the thread's timers and handlers can run meanwhile.
 */
#include <windows.h>

#include "platform/ui/dialogs.h"
#include "platform/win32/ui_state_win32.h"
#include "platform/win32/message_box_result.h"
#include "platform/win32/wide_text.h"

namespace zura::platform::ui {

namespace {

UINT IconFlag(DialogIcon icon) {
  switch (icon) {
    case DialogIcon::None: return 0;
    case DialogIcon::Information: return MB_ICONINFORMATION;
    case DialogIcon::Warning: return MB_ICONWARNING;
    case DialogIcon::Error: return MB_ICONERROR;
    case DialogIcon::Question: return MB_ICONQUESTION;
  }
  // Reached only by a value outside the enumerators.
  return 0;
}

UINT ButtonsFlag(DialogButtons buttons) {
  switch (buttons) {
    case DialogButtons::Ok: return MB_OK;
    case DialogButtons::YesNo: return MB_YESNO;
    case DialogButtons::AbortRetryIgnore: return MB_ABORTRETRYIGNORE;
  }
  return MB_OK;
}

}  // namespace

DialogResult FromMessageBoxResult(int result) {
  switch (result) {
    case IDOK: return DialogResult::Ok;
    case IDYES: return DialogResult::Yes;
    case IDNO: return DialogResult::No;
    case IDABORT: return DialogResult::Abort;
    case IDRETRY: return DialogResult::Retry;
    case IDIGNORE: return DialogResult::Ignore;
    // Covers IDCANCEL and also 0, which MessageBoxW returns when it cannot show the box.
    default: return DialogResult::Closed;
  }
}

DialogResult ShowDialog(const std::string& caption, const std::string& text, DialogIcon icon, DialogButtons buttons) {
  // Owned by the updater window, which the box disables while it is open.
  const int result = ::MessageBoxW(win32::DialogOwner(), win32::Widen(text).c_str(), win32::Widen(caption).c_str(),
                                   IconFlag(icon) | ButtonsFlag(buttons));
  return FromMessageBoxResult(result);
}

// Needs no updater window: with a null owner, MB_TASKMODAL disables the calling thread's top-level
// windows while the box is open.
void ShowTaskModalError(const std::string& caption, const std::string& text) {
  ::MessageBoxW(nullptr, win32::Widen(text).c_str(), win32::Widen(caption).c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

}  // namespace zura::platform::ui
