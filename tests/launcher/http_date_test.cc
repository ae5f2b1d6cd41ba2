/*
 * Checks FormatHttpDate and ParseHttpDate against fixed Unix times. Formatting yields the
 * IMF-fixdate form in GMT and drops fractions of a second. Parsing accepts that form, the RFC 850
 * form and the asctime form exactly as laid out and rejects the rest. ParseHttpDate takes the
 * current time so that a two-digit year can be placed.
 */
#include "http/http_date.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// 2019-04-09 11:09:34 UTC
constexpr int64_t kPageTime = 1554808174;

// Builds a Time from whole seconds since 1970, so each case can be written as a Unix time.
Time At(int64_t unix_seconds) { return Time(seconds(unix_seconds)); }

}  // namespace

TEST(HttpDate, FormatsImfFixdateInUtc) {
  EXPECT_EQ(FormatHttpDate(At(kPageTime)), "Tue, 09 Apr 2019 11:09:34 GMT");
  // 999 ms past the second still prints :34, and At(-1) shows that times before 1970 count back
  // across the year's end.
  EXPECT_EQ(FormatHttpDate(At(kPageTime) + milliseconds(999)), "Tue, 09 Apr 2019 11:09:34 GMT");
  EXPECT_EQ(FormatHttpDate(At(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(At(-1)), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(FormatHttpDate(At(951782400)), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
  Time now = At(kPageTime);
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"Tue, 09 Apr 2019 11:09:34 GMT", kPageTime},  {"Tuesday, 09-Apr-19 11:09:34 GMT", kPageTime},
      {"Tue Apr  9 11:09:34 2019", kPageTime},       {"Tue Apr 09 11:09:34 2019", kPageTime},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},  {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},       {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
  };
  for (const Case& c : cases) {
    std::optional<int64_t> got = ParseHttpDate(c.text, now);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Every form must match exactly: names in their fixed case, fixed digit counts, single blanks, GMT
// in the first two forms, and a real date and time.
TEST(HttpDate, RejectsAnythingElse) {
  for (const char* text : {
           "",
           "Tue, 09 Apr 2019 11:09:34",       // no zone
           "Tue, 09 Apr 2019 11:09:34 UTC",   // wrong zone
           "Tue, 09 Apr 2019 11:09:34 gmt",   // zone in lower case
           "tue, 09 Apr 2019 11:09:34 GMT",   // day name in lower case
           "Tue, 09 apr 2019 11:09:34 GMT",   // month in lower case
           "Tue, 9 Apr 2019 11:09:34 GMT",    // one-digit day
           "Tue,  09 Apr 2019 11:09:34 GMT",  // extra blank
           " Tue, 09 Apr 2019 11:09:34 GMT",  // leading blank
           "Tue, 09 Apr 2019 11:09:34 GMT ",  // trailing blank
           "Tue, 09 Apr 19 11:09:34 GMT",     // two-digit year
           "Tue, 30 Feb 2019 11:09:34 GMT",   // no such day
           "Tue, 00 Apr 2019 11:09:34 GMT",
           "Tue, 09 Apr 2019 24:00:00 GMT",  // hour out of range
           "Tue, 09 Apr 2019 11:60:00 GMT",
           "Tue, 09 Apr 2019 11:09:61 GMT",
           "Tue, 09 Apr 2019 1:09:34 GMT",
           "Tue, 09 Apr 2019 11-09-34 GMT",
           "Xyz, 09 Apr 2019 11:09:34 GMT",  // no such day name
           "Tue, 09 Abc 2019 11:09:34 GMT",
           "Tues, 09-Apr-19 11:09:34 GMT",       // short name in RFC 850 form
           "Tuesday, 09-Apr-2019 11:09:34 GMT",  // four-digit year there
           "Tuesday, 09 Apr 19 11:09:34 GMT",
           "Tue Apr 9 11:09:34 2019",  // asctime without the pad
           "Tue Apr  9 11:09:34 19",
           "Tue Apr  9 11:09:34 2019 GMT",
           "1554808174",
       }) {
    EXPECT_FALSE(ParseHttpDate(text, At(kPageTime)).has_value()) << text;
  }
}

TEST(HttpDate, TwoDigitYearsStayWithinFiftyYearsOfNow) {
  Time in_2019 = At(kPageTime);
  auto year_of = [&](const char* text, Time now) {
    std::optional<int64_t> t = ParseHttpDate(text, now);
    EXPECT_TRUE(t.has_value()) << text;
    // value_or(0) keeps a failed parse from throwing, since the EXPECT above already records it;
    // floor<days> gives the calendar date whose year is read.
    return static_cast<int>(year_month_day{floor<days>(At(t.value_or(0)))}.year());
  };
  // From 2019, "68" becomes 2068, 49 years ahead, and "70" becomes 1970, 49 years back, so each
  // two-digit year falls within fifty years of now.
  EXPECT_EQ(year_of("Monday, 01-Jan-68 00:00:00 GMT", in_2019), 2068);
  EXPECT_EQ(year_of("Friday, 01-Jan-70 00:00:00 GMT", in_2019), 1970);
  EXPECT_EQ(year_of("Saturday, 01-Jan-00 00:00:00 GMT", in_2019), 2000);
  // Seen from 2090, "05" is 2105 rather than 85 years back.
  Time in_2090 = At(3786912000);
  EXPECT_EQ(year_of("Monday, 01-Jan-05 00:00:00 GMT", in_2090), 2105);
}
