#pragma once
// Where the updater window goes when it is first shown: centred on the primary monitor's full
// area (not its work area), kept inside the top-left edge of the virtual desktop.

namespace zura::platform::ui {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct ScreenMetrics {
  int primaryWidth = 0;
  int primaryHeight = 0;
  // The top-left corner of all monitors together; negative when a monitor lies left of or above
  // the primary one.
  int virtualLeft = 0;
  int virtualTop = 0;
};

// (primary size - window size) div 2 on each axis, truncated toward zero, then clamped so the
// corner lies no further left or up than the virtual desktop's edge.
Point InitialWindowPosition(const ScreenMetrics& screen, int windowWidth, int windowHeight);

}  // namespace zura::platform::ui
