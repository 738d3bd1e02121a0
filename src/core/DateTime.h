// Local date-times as the pages show them. The databases store Julian day
// numbers of local time (computed by SQLite from datetime('now','localtime'));
// the program works with TDateTime, days since 30 December 1899 00:00 local
// time, so a Julian day number J is the TDateTime J - 2415018.5.
//
// Formats (the product's Chinese locale): short date "yyyy/M/d" (2016/9/9),
// long time "H:mm:ss" (8:05:03), the user line's date "yyyy年M月d日".
// Fractions of a second are rounded to the millisecond and then dropped.
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

using TDateTime = double;

inline constexpr double JulianDayOfDateTimeZero = 2415018.5;

inline TDateTime JulianToDateTime(double julianDay) {
  return julianDay - JulianDayOfDateTimeZero;
}

// The current local date and time.
TDateTime NowLocal();

std::string FormatShortDate(TDateTime t);
std::string FormatLongTime(TDateTime t);
// Short date, a blank, long time.
std::string FormatDateTime(TDateTime t);
std::string FormatChineseDate(TDateTime t);

// `t` in local time through strftime's `format` ("%Y%m%d_%H%M%S" for the
// names of backup files); at most 63 bytes.
std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format);

// ISO 8601 local date-times, as the administration's API writes them:
// "yyyy-MM-ddTHH:mm:ss". Parsing takes "yyyy-MM-dd", "yyyy-MM-ddTHH:mm"
// and "yyyy-MM-ddTHH:mm:ss" (a blank for the "T" too), years 1900..9999;
// nothing for anything else, an invalid day or time included.
std::string FormatIsoDateTime(TDateTime t);
// A wait of `minutes` as people say it: "45分钟", "23小时59分钟", "2天3小时"
// (the minutes dropped once there are days).
std::string FormatWait(int64_t minutes);
std::optional<TDateTime> ParseIsoDateTime(std::string_view text);

}  // namespace quorin
