/*
 * Converts between day counts since 30 December 1899 and calendar fields or text. The formatters
 * that take a day count share one splitter, so a date and a time printed from the same value agree
 * even next to midnight. Reading the clock and parsing go the other way, adding seconds / 86400 to
 * a whole number of days. No state is kept between calls.
 */
#include "DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace quorin {

namespace {

struct TParts {
  int year, month, day, hour, minute, second;
};

// Splits a TDateTime into calendar fields (proleptic Gregorian).
TParts Split(TDateTime t) {
  // Rounding comes before the split: a fraction stored just below 8:05:03 would otherwise print as
  // 8:05:02, and a carry past midnight must also move the date.
  const long long ms = std::llround(t * 86400000.0);
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
  // Division truncates toward zero, so times before the epoch need a borrow: -0.25 gives days 0
  // and rest -21600000, which becomes day -1 at 18:00, 29 December 1899.
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  using namespace std::chrono;
  const year_month_day ymd{sys_days{December / 30 / 1899} + std::chrono::days{days}};
  const int secs = static_cast<int>(rest / 1000);
  return {int(ymd.year()),          int(unsigned(ymd.month())),
          int(unsigned(ymd.day())), secs / 3600,
          secs / 60 % 60,           secs % 60};
}

}  // namespace

TDateTime NowLocal() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t tt = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Taken from the same clock reading as the calendar fields, so the milliseconds belong to that
  // second.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  const sys_days day{year{tm.tm_year + 1900} / (tm.tm_mon + 1) / tm.tm_mday};
  const double days = (day - sys_days{December / 30 / 1899}).count();
  return days + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + ms / 1000.0) / 86400.0;
}

std::string FormatShortDate(TDateTime t) {
  const TParts p = Split(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%d/%d", p.year, p.month, p.day);
  return buf;
}

std::string FormatLongTime(TDateTime t) {
  const TParts p = Split(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", p.hour, p.minute, p.second);
  return buf;
}

std::string FormatDateTime(TDateTime t) {
  return FormatShortDate(t) + " " + FormatLongTime(t);
}

std::string FormatChineseDate(TDateTime t) {
  const TParts p = Split(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d年%d月%d日", p.year, p.month, p.day);
  return buf;
}

std::string FormatIsoDateTime(TDateTime t) {
  const TParts p = Split(t);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                p.minute, p.second);
  return buf;
}

std::optional<TDateTime> ParseIsoDateTime(std::string_view text) {
  // Reads a fixed-width run of digits; -1 marks a non-digit or the end of the text, and the range
  // check further down rejects it.
  const auto number = [&text](size_t at, size_t digits) -> int {
    int v = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  // The length check must come first: the separators below are indexed without further bounds
  // checks.
  if (text.size() != 10 && text.size() != 16 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-') return std::nullopt;
  const int y = number(0, 4), mo = number(5, 2), d = number(8, 2);
  int h = 0, mi = 0, s = 0;
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || text[13] != ':') return std::nullopt;
    h = number(11, 2);
    mi = number(14, 2);
    if (text.size() == 19) {
      if (text[16] != ':') return std::nullopt;
      s = number(17, 2);
    }
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // ok() knows the month lengths and leap years, so 2023-02-29 is refused here.
  if (y < 1900 || mo < 0 || d < 0 || !ymd.ok() || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  // For example, 2016-09-09T08:05:03 is day 42622 plus 29103 / 86400, about 42622.33684.
  const double days = (sys_days{ymd} - sys_days{December / 30 / 1899}).count();
  return days + (h * 3600 + mi * 60 + s) / 86400.0;
}

std::string FormatLocalTime(std::chrono::system_clock::time_point t, const char* format) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char text[64];
  // strftime returns 0 when the result does not fit, which makes this an empty string.
  return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

std::string FormatWait(int64_t minutes) {
  const int64_t days = minutes / 1440, hours = minutes % 1440 / 60, rest = minutes % 60;
  // 1500 minutes give 1 day and 1 hour; 1445 give just 1 day, as the 5 minutes are dropped.
  if (days > 0) return std::to_string(days) + "天" + (hours ? std::to_string(hours) + "小时" : "");
  if (hours > 0)
    return std::to_string(hours) + "小时" + (rest ? std::to_string(rest) + "分钟" : "");
  return std::to_string(rest) + "分钟";
}

}  // namespace quorin
