#pragma once
// The clock and the user's locale.

#include <string>

#include "platform/local_date_time.h"

namespace zura::platform {

LocalDateTime LocalNow();

// The user's default rendering of a moment: the locale's short date, a space, its long time; the
// time is left out when the moment falls exactly on midnight.
std::string FormatUserDateTime(const LocalDateTime& moment);

}  // namespace zura::platform
