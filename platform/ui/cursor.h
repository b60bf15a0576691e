#pragma once
// The screen cursor: one cursor for every window of the updater, shown while the pointer is over
// any of them, whatever the control under it would show otherwise.

namespace zura::platform::ui {

enum class ScreenCursor { Default, HourGlass };

void SetScreenCursor(ScreenCursor cursor);
ScreenCursor GetScreenCursor();

}  // namespace zura::platform::ui
