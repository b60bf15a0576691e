#include "platform/ui/placement.h"

#include <algorithm>

namespace zura::platform::ui {

Point InitialWindowPosition(const ScreenMetrics& screen, int windowWidth, int windowHeight) {
  // C++ division truncates toward zero, as the placement rule requires for screens smaller than
  // the window.
  const int x = (screen.primaryWidth - windowWidth) / 2;
  const int y = (screen.primaryHeight - windowHeight) / 2;
  return {std::max(x, screen.virtualLeft), std::max(y, screen.virtualTop)};
}

}  // namespace zura::platform::ui
