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
  const long long ms = std::llround(t * 86400000.0);
  long long days = ms / 86400000;
  long long rest = ms % 86400000;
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

}  // namespace quorin
