#include <locale.h>
#include <time.h>

#include "platform/locale.h"

namespace zura::platform {

namespace {

// The date and time formats of the environment's locale (LC_ALL / LC_TIME / LANG).
std::string FormatInUserLocale(const char* format, const tm& time) {
  const locale_t userLocale = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  const locale_t locale = userLocale != nullptr ? userLocale : ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char buffer[128];
  const size_t length = ::strftime_l(buffer, sizeof buffer, format, &time, locale);
  ::freelocale(locale);
  return std::string(buffer, length);
}

}  // namespace

LocalDateTime LocalNow() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string FormatUserDateTime(const LocalDateTime& moment) {
  tm time{};
  time.tm_year = moment.year - 1900;
  time.tm_mon = moment.month - 1;
  time.tm_mday = moment.day;
  time.tm_hour = moment.hour;
  time.tm_min = moment.minute;
  time.tm_sec = moment.second;
  const bool midnight = moment.hour == 0 && moment.minute == 0 && moment.second == 0;
  return FormatInUserLocale(midnight ? "%x" : "%x %X", time);
}

}  // namespace zura::platform
