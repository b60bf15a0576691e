#pragma once
// The clock and the user's locale.

#include <string>

namespace zura::platform {

struct LocalDateTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalDateTime LocalNow();

// The user's default rendering of a moment: the locale's short date, a space, its long time; the
// time is left out when the moment falls exactly on midnight.
std::string FormatUserDateTime(const LocalDateTime& moment);

}  // namespace zura::platform
