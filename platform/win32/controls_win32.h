#pragma once
// The controls the updater window is built from: panels (button face, optionally a raised bevel)
// and the standard controls placed on them.

#include <windows.h>

#include "platform/ui/updater_layout.h"
#include "platform/win32/unique_handle.h"

namespace zura::platform::win32 {

enum class Bevel { None, Raised };

// A panel: a child window painted in the button-face colour, with a 1-pixel raised bevel when
// asked. It passes its children's notifications up to the window above it and gives the status
// text box (statusMemoId) the menu colour.
HWND CreatePanel(HWND parent, const ui::layout::Bounds& bounds, Bevel bevel);

// A standard control (button, static, edit, progress bar) as a child of parent.
HWND CreateControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style,
                   const ui::layout::Bounds& bounds, int id);

// Tahoma by the character height (internal leading excluded) or the cell height (included).
enum class FontHeight { Character, Cell };
ScopedFont CreateTahoma(int pixels, FontHeight measure, bool bold);

inline constexpr int kStatusMemoId = 101;
inline constexpr int kCloseButtonId = 102;
inline constexpr int kTitleLabelId = 103;
inline constexpr int kProgressBarId = 104;

}  // namespace zura::platform::win32
