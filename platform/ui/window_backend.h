#pragma once
// What the portable part of the window service asks of a toolkit (win32/ or headless/). Not for
// use outside platform/.

#include <exception>

#include "platform/ui/window.h"

namespace zura::platform::ui::detail {

// Starts, or restarts, the window's system timer so that it falls due intervalMs from now.
void ArmTimer(WindowImpl& window, unsigned intervalMs);
void DisarmTimer(WindowImpl& window);

// Runs one event handler; an exception that escapes it goes to the escapedError handler (one that
// is not a std::exception as an unexpected error), and one that escapes that handler too is
// dropped, so nothing unwinds into the toolkit.
void RunHandler(const std::function<void()>& handler, const WindowEvents& events);

// Whether the exception in flight is the toolkit's own end of the process, which passes on.
bool IsProcessEnd(const std::exception_ptr& error);

}  // namespace zura::platform::ui::detail
