// The timer's rules, the same for both toolkits; the toolkit only arms and disarms its timer.

#include <stdexcept>

#include "platform/ui/window_backend.h"

namespace zura::platform::ui {

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (enabled_) {
    RestartCount();
  } else {
    detail::DisarmTimer(window_);
  }
}

void Timer::SetInterval(unsigned intervalMs) {
  if (intervalMs == intervalMs_) return;
  intervalMs_ = intervalMs;
  if (enabled_) RestartCount();
}

void Timer::RestartCount() {
  if (intervalMs_ == 0) {
    detail::DisarmTimer(window_);
  } else {
    detail::ArmTimer(window_, intervalMs_);
  }
}

namespace detail {

namespace {

void Report(const std::exception& error, const WindowEvents& events) {
  if (!events.escapedError) return;
  try {
    events.escapedError(error);
  } catch (const std::exception&) {
    // Reporting failed as well (no memory for the box's text, say): the window carries on.
  }
}

}  // namespace

void RunHandler(const std::function<void()>& handler, const WindowEvents& events) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& error) {
    Report(error, events);
  } catch (...) {
    // Something that carries no message must not unwind into the system's window procedure
    // either; the toolkit's own end of the process is the one thing that passes.
    if (IsProcessEnd(std::current_exception())) throw;
    Report(std::runtime_error("An unexpected error occurred"), events);
  }
}

}  // namespace detail

}  // namespace zura::platform::ui
