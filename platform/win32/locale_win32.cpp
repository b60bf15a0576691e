/*
 * Reads the local clock and writes a moment in the user's own regional format, with the date and
 * the time of day formatted by separate system calls that share one SYSTEMTIME.
 */
#include <windows.h>

#include "platform/locale.h"
#include "platform/win32/wide_text.h"

namespace zura::platform {

namespace {

SYSTEMTIME ToSystemTime(const LocalDateTime& moment) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(moment.year);
  time.wMonth = static_cast<WORD>(moment.month);
  time.wDay = static_cast<WORD>(moment.day);
  time.wHour = static_cast<WORD>(moment.hour);
  time.wMinute = static_cast<WORD>(moment.minute);
  time.wSecond = static_cast<WORD>(moment.second);
  return time;
}

// Calls format twice: with size 0 it reports the length needed, NUL included, then it fills a
// buffer of that size. For "1/2/2025" that is 9, cut back to 8. A failed sizing call gives an
// empty string.
template <typename Format>
std::string FormatWith(Format format) {
  const int length = format(nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length), L'\0');
  format(text.data(), length);
  text.resize(static_cast<size_t>(length) - 1);  // the terminating NUL
  return win32::Narrow(text);
}

}  // namespace

LocalDateTime LocalNow() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string FormatUserDateTime(const LocalDateTime& moment) {
  const SYSTEMTIME time = ToSystemTime(moment);
  std::string text = FormatWith([&](wchar_t* buffer, int size) {
    return ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, buffer, size, nullptr);
  });
  // Exactly 00:00:00 gives the date alone, so real midnight shows no time either.
  if (moment.hour == 0 && moment.minute == 0 && moment.second == 0) return text;
  return text + " " + FormatWith([&](wchar_t* buffer, int size) {
           return ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &time, nullptr, buffer, size);
         });
}

}  // namespace zura::platform
