/*
 * Tests ParseRange on raw header values, NewBoundary's format, and SendContent's answers for a
 * 1000-byte file in a fake box. RangesTest makes a fresh RecordingWriter for each Send and runs
 * every case twice: once with the file's content in memory and once read through the file. Two
 * fields let a case make seeks fail or the client vanish. ParseMultipart splits multipart bodies
 * so that each part's Content-Range, type and bytes can be checked.
 */
#include "ranges.h"

#include <gtest/gtest.h>

#include <regex>

#include "static_fakes.h"

using namespace statictest;

namespace {

// An expected range as a start offset and a byte count, not as a first and last byte.
struct Want {
  int64_t start;
  int64_t length;
};

// Letters shift by one every 26 bytes and repeat every 78 (byte 0 is a, 26 is b, 52 is c, 78 is a
// again), so a slice taken from the wrong offset rarely matches.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26 + (i / 26) % 3);
  return s;
}

class RangesTest : public ::testing::TestWithParam<bool> {
 protected:
  // Sends /f (1000 bytes) with `range`; the parameter says whether the file
  // hands out its content from memory or must be read.
  RecordingWriter Send(const std::string& range, bool head = false) {
    FakeEntry& e = box.AddFile("/f", content);
    // True hands the content out from memory; false makes SendContent read it.
    e.in_memory = GetParam();
    e.seek_fails = seek_fails;
    auto f = box.Open("/f");
    RecordingWriter w;
    w.client_gone = client_gone;
    w.head = head;
    w.headers.Set("Content-Type", "text/plain; charset=utf-8");
    // The type is set on the writer and also passed in; tests check it on single answers and on
    // each multipart part.
    SendContent(w, *f.value, static_cast<int64_t>(content.size()), "text/plain; charset=utf-8",
                range);
    return w;
  }

  FakeBox box;
  std::string content = Pattern(1000);
  bool seek_fails = false;
  bool client_gone = false;
};

}  // namespace

// Expected rules: ends past the file are clamped to its last byte; an oversized suffix covers the
// whole file; ranges keep request order without merging; blanks are skipped; ranges starting at or
// past the end are dropped while others remain; only lower-case "bytes" is accepted; and one
// malformed element or an overflowing number makes the whole header invalid.
TEST(ParseRange, ReadsByteRangesStepByStep) {
  struct Case {
    const char* header;
    int64_t size;
    RangeStatus status;
    std::vector<Want> ranges;
  } cases[] = {
      {"bytes=0-99", 1000, RangeStatus::kOk, {{0, 100}}},
      {"bytes=-500", 1000, RangeStatus::kOk, {{500, 500}}},
      {"bytes=-5000", 1000, RangeStatus::kOk, {{0, 1000}}},
      {"bytes=990-", 1000, RangeStatus::kOk, {{990, 10}}},
      {"bytes=990-5000", 1000, RangeStatus::kOk, {{990, 10}}},
      {"bytes=5-5", 1000, RangeStatus::kOk, {{5, 1}}},
      {"bytes= 1 - 2 ,\t, 4-4 ,", 1000, RangeStatus::kOk, {{1, 2}, {4, 1}}},
      {"bytes=20-29,0-9,25-34", 1000, RangeStatus::kOk, {{20, 10}, {0, 10}, {25, 10}}},
      {"bytes=1000-,0-0", 1000, RangeStatus::kOk, {{0, 1}}},
      {"bytes=", 1000, RangeStatus::kOk, {}},
      {"bytes=,,", 1000, RangeStatus::kOk, {}},
      {"bytes=1000-", 1000, RangeStatus::kNoOverlap, {}},
      {"bytes=2000-3000", 1000, RangeStatus::kNoOverlap, {}},
      {"bytes=-0", 1000, RangeStatus::kNoOverlap, {}},
      {"bytes=0-", 0, RangeStatus::kNoOverlap, {}},
      {"bytes=-5", 0, RangeStatus::kNoOverlap, {}},
      {"items=0-1", 1000, RangeStatus::kInvalid, {}},
      {"Bytes=0-1", 1000, RangeStatus::kInvalid, {}},
      {"bytes=5", 1000, RangeStatus::kInvalid, {}},
      {"bytes=-", 1000, RangeStatus::kInvalid, {}},
      {"bytes=--5", 1000, RangeStatus::kInvalid, {}},
      {"bytes=-5-", 1000, RangeStatus::kInvalid, {}},
      {"bytes=a-5", 1000, RangeStatus::kInvalid, {}},
      {"bytes=+1-5", 1000, RangeStatus::kInvalid, {}},
      {"bytes=0-0x10", 1000, RangeStatus::kInvalid, {}},
      {"bytes=9-5", 1000, RangeStatus::kInvalid, {}},
      {"bytes=0-1,x", 1000, RangeStatus::kInvalid, {}},
      {"bytes=99999999999999999999-", 1000, RangeStatus::kInvalid, {}},
  };
  for (const Case& c : cases) {
    ParsedRanges got = ParseRange(c.header, c.size);
    EXPECT_EQ(got.status, c.status) << c.header;
    ASSERT_EQ(got.ranges.size(), c.ranges.size()) << c.header;
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ(got.ranges[i].start, c.ranges[i].start) << c.header;
      EXPECT_EQ(got.ranges[i].length, c.ranges[i].length) << c.header;
    }
  }
}

// Two calls must differ, and every boundary is 60 characters long.
TEST(NewBoundary, SixtyFreshLowerCaseHexDigits) {
  std::string a = NewBoundary(), b = NewBoundary();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{60}"))) << a;
  EXPECT_NE(a, b);
}

// No header, an empty list, or ranges adding up to more than the file (2+1000 or 1000+1 bytes) all
// get a plain 200 with the whole body.
TEST_P(RangesTest, WholeFileWhenNoRangeApplies) {
  for (const char* range : {"", "bytes=0-1,0-", "bytes=0-999,5-5", "bytes="}) {
    RecordingWriter w = Send(range);
    EXPECT_EQ(w.status, 200) << range;
    EXPECT_EQ(w.body, content) << range;
    EXPECT_EQ(w.Get("Content-Length"), "1000") << range;
    EXPECT_EQ(w.Get("Accept-Ranges"), "bytes") << range;
    EXPECT_FALSE(w.headers.Has("Content-Range")) << range;
    // Only the in-memory variant promises a single write.
    if (GetParam()) {
      EXPECT_EQ(w.writes, 1) << "content in memory goes in one write";
    }
  }
}

// In the last case, 2000- lies past the end and is dropped, leaving 10-19 as the only range.
TEST_P(RangesTest, OneRangeIsPartialContent) {
  struct Case {
    const char* range;
    const char* content_range;
    size_t start, length;
  } cases[] = {
      {"bytes=0-99", "bytes 0-99/1000", 0, 100},
      {"bytes=-500", "bytes 500-999/1000", 500, 500},
      {"bytes=999-", "bytes 999-999/1000", 999, 1},
      {"bytes=2000-,10-19", "bytes 10-19/1000", 10, 10},
  };
  for (const Case& c : cases) {
    RecordingWriter w = Send(c.range);
    EXPECT_EQ(w.status, 206) << c.range;
    EXPECT_EQ(w.Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(w.Get("Content-Length"), std::to_string(c.length)) << c.range;
    EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    EXPECT_EQ(w.Get("Accept-Ranges"), "bytes") << c.range;
    EXPECT_EQ(w.body, content.substr(c.start, c.length)) << c.range;
  }
}

// Four ranges give four parts in the order asked, with the suffix -3 as 997-999 and 5-14
// overlapping 10-19; the outer headers carry the boundary and total length but no Content-Range.
TEST_P(RangesTest, SeveralRangesAreMultipartInRequestOrder) {
  RecordingWriter w = Send("bytes=0-0,10-19,-3,5-14");
  EXPECT_EQ(w.status, 206);
  std::smatch m;
  std::string type = w.Get("Content-Type");
  ASSERT_TRUE(
      std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})")))
      << type;
  EXPECT_EQ(w.Get("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(w.Get("Accept-Ranges"), "bytes");
  EXPECT_FALSE(w.headers.Has("Content-Range"));
  std::vector<RangePart> parts = ParseMultipart(w.body, m[1]);
  ASSERT_EQ(parts.size(), 4u);
  const char* ranges[] = {"bytes 0-0/1000", "bytes 10-19/1000", "bytes 997-999/1000",
                          "bytes 5-14/1000"};
  const std::string data[] = {content.substr(0, 1), content.substr(10, 10), content.substr(997, 3),
                              content.substr(5, 10)};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parts[i].content_range, ranges[i]);
    EXPECT_EQ(parts[i].content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(parts[i].data, data[i]);
  }
}

// HEAD must give the same headers without reading any of the file, so max_read stays 0.
TEST_P(RangesTest, HeadGetsTheHeadersOnly) {
  RecordingWriter one = Send("bytes=0-99", true);
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.Get("Content-Length"), "100");
  EXPECT_EQ(one.body, "");
  EXPECT_EQ(box.stats.max_read, 0) << "nothing of the file is read for a body not sent";

  RecordingWriter get = Send("bytes=0-0,10-19");
  RecordingWriter head = Send("bytes=0-0,10-19", true);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.body, "");
  // Fresh boundaries have equal length, so the lengths agree.
  EXPECT_EQ(head.Get("Content-Length"), std::to_string(get.body.size()));
}

TEST_P(RangesTest, UnsatisfiableRanges) {
  struct Case {
    const char* range;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"bytes=1000-", "invalid range: failed to overlap\n", "bytes */1000"},
      {"bytes=-0", "invalid range: failed to overlap\n", "bytes */1000"},
      {"items=0-1", "invalid range\n", "<none>"},
      {"bytes=0-1,zz", "invalid range\n", "<none>"},
  };
  for (const Case& c : cases) {
    RecordingWriter w = Send(c.range);
    EXPECT_EQ(w.status, 416) << c.range;
    EXPECT_EQ(w.body, c.body) << c.range;
    EXPECT_EQ(w.Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
    EXPECT_FALSE(w.headers.Has("Accept-Ranges")) << c.range;
  }
}

// The seek error's text becomes the body of the 416.
TEST_P(RangesTest, SeekFailureOnOneRangeIs416WithItsText) {
  seek_fails = true;
  RecordingWriter w = Send("bytes=5-9");
  EXPECT_EQ(w.status, 416);
  EXPECT_EQ(w.body, "seek f: broken\n");
}

// One recorded attempt for three ranges shows that sending stops at the first failed write.
TEST_P(RangesTest, StopsWhenTheClientHasGone) {
  client_gone = true;
  RecordingWriter w = Send("bytes=0-0,10-19,20-29");
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.attempts, 1);
}

// Runs each RangesTest with the file in memory (true) and read (false).
INSTANTIATE_TEST_SUITE_P(MemoryAndRead, RangesTest, ::testing::Bool());
