#pragma once
// State the Win32 window toolkit shares between its parts: the updater window, which owns every
// modal box and takes the keyboard navigation, and the quit request.

#include <windows.h>

namespace zura::platform::win32 {

// The updater window while it exists, else null.
HWND MainWindowHandle();
void SetMainWindowHandle(HWND window);

// The owner for a modal box: the updater window, so that it is disabled while the box is open
// even when another program is active; the active window of the thread when there is none.
HWND DialogOwner();

// Set by the terminate request and by a quit request that the sign-in window's loop took off: the
// message loop ends at its next turn and no further tick runs. Cleared when ProcessPendingMessages
// takes a quit request off, which is not acted on.
bool QuitRequested();
void SetQuitRequested();
void ClearQuitRequested();

// The updater window's own keyboard handling (Tab between "X" and the status text, Enter on "X"),
// for every loop that dispatches its messages. True when the message was used up.
bool PreTranslateWindowMessage(const MSG& message);

}  // namespace zura::platform::win32
