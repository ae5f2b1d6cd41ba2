// Dates as HTTP headers carry them.
#ifndef ZORV_HTTP_HTTP_DATE_H_
#define ZORV_HTTP_HTTP_DATE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

// Whole seconds since 1970-01-01 00:00:00 UTC, rounded down.
int64_t UnixSeconds(Time t);

// "Tue, 09 Apr 2019 11:09:34 GMT": the IMF-fixdate form, in UTC, fractions
// of a second dropped.
std::string FormatHttpDate(Time t);

// Reads a date in any of the three forms HTTP allows: IMF-fixdate, the
// obsolete RFC 850 form and the asctime form, exactly as written there (names
// in their letter case, "GMT", fixed widths, valid fields). Gives the moment
// in Unix seconds, or nothing when the text fits none of them. A two-digit
// year is placed within fifty years of `now`.
std::optional<int64_t> ParseHttpDate(std::string_view text,
                                     Time now = std::chrono::system_clock::now());

#endif  // ZORV_HTTP_HTTP_DATE_H_
