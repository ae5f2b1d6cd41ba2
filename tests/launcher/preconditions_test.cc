/*
 * Drives CheckPreconditions through a table of conditional requests, checked against a
 * modification time with a 300 ms fraction. It checks which outcome wins when headers are combined
 * and, when the request proceeds, whether a Range is still honoured. A second test checks what
 * WriteNotModified leaves of a prepared answer. Name turns outcomes into strings so that a
 * mismatch prints readably.
 */
#include "preconditions.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "static_fakes.h"

using namespace statictest;

namespace {

using namespace std::chrono;

// 2019-04-09 11:09:34.300 UTC: the fraction must not count.
const Time kModified = Time(seconds(1554808174)) + milliseconds(300);
// HTTP dates carry whole seconds: kSame equals kModified once its fraction is dropped, and
// kEarlier and kLater lie one second either side.
const char kSame[] = "Tue, 09 Apr 2019 11:09:34 GMT";
const char kEarlier[] = "Tue, 09 Apr 2019 11:09:33 GMT";
const char kLater[] = "Tue, 09 Apr 2019 11:09:35 GMT";
// The same instant in asctime form, with the day padded by a space to two places.
const char kSameAsctime[] = "Tue Apr  9 11:09:34 2019";

// range is the expected honour_range and only matters for kProceed; mtime defaults to kModified,
// so a zero Time is given only where a case needs it.
struct Case {
  const char* what;
  const char* method;
  std::vector<std::pair<const char*, const char*>> headers;
  Condition want;
  bool range = false;
  Time mtime = kModified;
};

// Returns "?" for a value outside the three enumerators.
const char* Name(Condition c) {
  switch (c) {
    case Condition::kProceed: return "proceed";
    case Condition::kNotModified: return "304";
    case Condition::kFailed: return "412";
  }
  return "?";
}

}  // namespace

// The table shows these rules. If-Match is checked before If-Unmodified-Since and If-None-Match.
// An If-Match list fails unless it contains * and parses whole ("junk, *" fails); an empty one
// passes. Any If-None-Match makes If-Modified-Since ignored. Unparsable dates, and a zero Time,
// make date checks pass. If-Range keeps the Range only for the same second. On POST, If-Range is
// skipped but the Range still counts.
TEST(Preconditions, FollowTheOrderAndOutcomesOfConditionalRequests) {
  const Case cases[] = {
      {"none", "GET", {}, Condition::kProceed},
      {"If-Match *", "GET", {{"If-Match", "*"}}, Condition::kProceed},
      {"If-Match tag", "GET", {{"If-Match", "\"abc\""}}, Condition::kFailed},
      {"If-Match weak tag", "GET", {{"If-Match", "W/\"abc\""}}, Condition::kFailed},
      {"If-Match tag then *", "GET", {{"If-Match", "\"a\" , *"}}, Condition::kProceed},
      {"If-Match junk then *", "GET", {{"If-Match", "junk, *"}}, Condition::kFailed},
      {"If-Match empty", "GET", {{"If-Match", ""}}, Condition::kProceed},
      {"If-Unmodified-Since same second",
       "GET",
       {{"If-Unmodified-Since", kSame}},
       Condition::kProceed},
      {"If-Unmodified-Since earlier",
       "PUT",
       {{"If-Unmodified-Since", kEarlier}},
       Condition::kFailed},
      {"If-Unmodified-Since bad date",
       "GET",
       {{"If-Unmodified-Since", "yesterday"}},
       Condition::kProceed},
      {"If-Unmodified-Since, zero time",
       "GET",
       {{"If-Unmodified-Since", kEarlier}},
       Condition::kProceed,
       false,
       Time{}},
      {"If-Match * outranks If-Unmodified-Since",
       "GET",
       {{"If-Match", "*"}, {"If-Unmodified-Since", kEarlier}},
       Condition::kProceed},
      {"If-None-Match * on GET", "GET", {{"If-None-Match", "*"}}, Condition::kNotModified},
      {"If-None-Match * on HEAD", "HEAD", {{"If-None-Match", "*"}}, Condition::kNotModified},
      {"If-None-Match * on POST", "POST", {{"If-None-Match", "*"}}, Condition::kFailed},
      {"If-None-Match tag list with *",
       "GET",
       {{"If-None-Match", "\"x\", *"}},
       Condition::kNotModified},
      {"If-None-Match tag beats a matching If-Modified-Since",
       "GET",
       {{"If-None-Match", "\"x\""}, {"If-Modified-Since", kSame}},
       Condition::kProceed},
      {"If-Match fails before If-None-Match",
       "GET",
       {{"If-Match", "\"x\""}, {"If-None-Match", "*"}},
       Condition::kFailed},
      {"If-Modified-Since same second",
       "GET",
       {{"If-Modified-Since", kSame}},
       Condition::kNotModified},
      {"If-Modified-Since asctime form",
       "HEAD",
       {{"If-Modified-Since", kSameAsctime}},
       Condition::kNotModified},
      {"If-Modified-Since later", "GET", {{"If-Modified-Since", kLater}}, Condition::kNotModified},
      {"If-Modified-Since one second earlier",
       "GET",
       {{"If-Modified-Since", kEarlier}},
       Condition::kProceed},
      {"If-Modified-Since on POST", "POST", {{"If-Modified-Since", kSame}}, Condition::kProceed},
      {"If-Modified-Since bad date",
       "GET",
       {{"If-Modified-Since", "Tue, 09 Apr 2019"}},
       Condition::kProceed},
      {"If-Modified-Since, zero time",
       "GET",
       {{"If-Modified-Since", kSame}},
       Condition::kProceed,
       false,
       Time{}},
      {"Range alone", "GET", {{"Range", "bytes=0-1"}}, Condition::kProceed, true},
      {"If-Range same second",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", kSame}},
       Condition::kProceed,
       true},
      {"If-Range other second",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", kEarlier}},
       Condition::kProceed,
       false},
      {"If-Range tag",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}},
       Condition::kProceed,
       false},
      {"If-Range not a date",
       "HEAD",
       {{"Range", "bytes=0-1"}, {"If-Range", "soon"}},
       Condition::kProceed,
       false},
      {"If-Range, zero time",
       "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       Condition::kProceed,
       false,
       Time{}},
      {"If-Range ignored on POST",
       "POST",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"a\""}},
       Condition::kProceed,
       true},
      {"If-Range without Range", "GET", {{"If-Range", kSame}}, Condition::kProceed, false},
  };
  for (const Case& c : cases) {
    Request r = MakeRequest(c.method, "/");
    // Headers are added in table order, so combined fields reach CheckPreconditions as written.
    for (const auto& [name, value] : c.headers) r.headers.Add(name, value);
    PreconditionResult got = CheckPreconditions(r, c.mtime);
    EXPECT_STREQ(Name(got.condition), Name(c.want)) << c.what;
    // honour_range is only meaningful when the request goes ahead, so 304 and 412 results skip it.
    if (got.condition == Condition::kProceed) {
      EXPECT_EQ(got.honour_range, c.range) << c.what;
    }
  }
}

// A 304 keeps validators such as Last-Modified, drops the headers that describe a body, and writes
// nothing.
TEST(Preconditions, NotModifiedAnswerDropsBodyHeadersOnly) {
  RecordingWriter w;
  w.headers.Set("Last-Modified", kSame);
  w.headers.Set("Content-Type", "text/html; charset=utf-8");
  w.SetContentLength(10);
  w.headers.Set("Content-Encoding", "gzip");
  WriteNotModified(w);
  EXPECT_EQ(w.status, 304);
  EXPECT_EQ(w.Get("Last-Modified"), kSame);
  EXPECT_FALSE(w.headers.Has("Content-Type"));
  EXPECT_FALSE(w.headers.Has("Content-Length"));
  EXPECT_FALSE(w.headers.Has("Content-Encoding"));
  EXPECT_EQ(w.writes, 0);
}
