/*
 * Formats times as IMF-fixdate and parses the three HTTP date forms. ParseHttpDate tries each
 * parser in turn. Each parser checks fixed lengths and separator positions, then fills Fields
 * through Digits, Month and ReadTime. ToUnix then rejects impossible calendar dates and converts
 * the fields to seconds. Only the RFC 850 parser uses `now`, to place its two-digit year.
 */
#include "http/http_date.h"

#include <cstdio>

namespace {

using namespace std::chrono;

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of exactly `n` digits, or -1.
int Digits(std::string_view s, size_t pos, size_t n) {
  // This bound keeps a field that runs past the end from being read; it yields -1 instead.
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

bool IsDayName(std::string_view s) {
  for (const char* d : kDays)
    if (s == d) return true;
  return false;
}

bool IsLongDayName(std::string_view s) {
  for (const char* d : kLongDays)
    if (s == d) return true;
  return false;
}

// 1..12, or 0.
int Month(std::string_view s) {
  for (int i = 0; i < 12; ++i)
    if (s == kMonths[i]) return i + 1;
  return 0;
}

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "hh:mm:ss" at `pos`.
bool ReadTime(std::string_view s, size_t pos, Fields& f) {
  // The length is checked before s[pos + 2] and s[pos + 5] are indexed. A non-digit gives -1,
  // which the range test then rejects.
  if (pos + 8 > s.size() || s[pos + 2] != ':' || s[pos + 5] != ':') return false;
  f.hour = Digits(s, pos, 2);
  f.minute = Digits(s, pos + 3, 2);
  f.second = Digits(s, pos + 6, 2);
  return f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 && f.second >= 0 &&
         f.second <= 59;
}

std::optional<int64_t> ToUnix(const Fields& f) {
  year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)},
                     day{static_cast<unsigned>(f.day)}};
  // ok() rejects dates such as 31 Feb or day 00, which pass the digit checks.
  if (!ymd.ok()) return std::nullopt;
  int64_t days = sys_days(ymd).time_since_epoch().count();
  // For "Sun, 06 Nov 1994 08:49:37 GMT", days is 9075, so the result is 784080000 + 28800 + 2940 +
  // 37 = 784111777.
  return days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<int64_t> ParseImfFixdate(std::string_view s) {
  // The 29 bytes are laid out as the day name at 0-2, the day at 5-6, the month at 8-10, the year
  // at 12-15, the time at 17-24 and " GMT" at 25-28. The day name is not checked against the date.
  if (s.size() != 29 || !IsDayName(s.substr(0, 3)) || s.substr(3, 2) != ", " || s[7] != ' ' ||
      s[11] != ' ' || s[16] != ' ' || s.substr(25) != " GMT")
    return std::nullopt;
  Fields f;
  f.day = Digits(s, 5, 2);
  f.month = Month(s.substr(8, 3));
  f.year = Digits(s, 12, 4);
  if (f.day < 0 || f.month == 0 || f.year < 0 || !ReadTime(s, 17, f)) return std::nullopt;
  return ToUnix(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<int64_t> ParseRfc850(std::string_view s, Time now) {
  size_t comma = s.find(", ");
  if (comma == std::string_view::npos || !IsLongDayName(s.substr(0, comma))) return std::nullopt;
  std::string_view r = s.substr(comma + 2);
  // The rest is 22 bytes long, as in "06-Nov-94 08:49:37 GMT".
  if (r.size() != 22 || r[2] != '-' || r[6] != '-' || r[9] != ' ' || r.substr(18) != " GMT")
    return std::nullopt;
  Fields f;
  f.day = Digits(r, 0, 2);
  f.month = Month(r.substr(3, 3));
  int yy = Digits(r, 7, 2);
  if (f.day < 0 || f.month == 0 || yy < 0 || !ReadTime(r, 10, f)) return std::nullopt;
  int this_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
  // This keeps the year in the window (this_year - 50, this_year + 50]. With this_year 2010, yy 94
  // gives 2094, which exceeds 2060 and becomes 1994; yy 60 stays 2060.
  f.year = this_year - this_year % 100 + yy;
  if (f.year > this_year + 50) f.year -= 100;
  if (f.year <= this_year - 50) f.year += 100;
  return ToUnix(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<int64_t> ParseAsctime(std::string_view s) {
  if (s.size() != 24 || !IsDayName(s.substr(0, 3)) || s[3] != ' ' || s[7] != ' ' || s[10] != ' ' ||
      s[19] != ' ')
    return std::nullopt;
  Fields f;
  f.month = Month(s.substr(4, 3));
  // asctime pads a one-digit day with a space, as in " 6" at bytes 8-9.
  f.day = s[8] == ' ' ? Digits(s, 9, 1) : Digits(s, 8, 2);
  f.year = Digits(s, 20, 4);
  if (f.month == 0 || f.day < 0 || f.year < 0 || !ReadTime(s, 11, f)) return std::nullopt;
  return ToUnix(f);
}

}  // namespace

// floor rounds toward earlier times, so half a second before the epoch gives -1.
int64_t UnixSeconds(Time t) { return floor<seconds>(t.time_since_epoch()).count(); }

std::string FormatHttpDate(Time t) {
  sys_seconds secs = floor<seconds>(t);
  sys_days d = floor<days>(secs);
  year_month_day ymd{d};
  hh_mm_ss hms{secs - d};
  char buf[40];
  // c_encoding counts from Sunday as 0, which matches the order of kDays. The month runs 1..12,
  // hence the -1.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kDays[weekday{d}.c_encoding()], static_cast<unsigned>(ymd.day()),
                kMonths[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<int64_t> ParseHttpDate(std::string_view text, Time now) {
  // The first form that parses wins; a text that fits none of the forms gives nothing.
  if (auto t = ParseImfFixdate(text)) return t;
  if (auto t = ParseRfc850(text, now)) return t;
  return ParseAsctime(text);
}
