/*
 * Tests the text helpers: case folding of ASCII letters only, trimming, strict decimal parsing,
 * base names, and quoting for error messages.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, LetterCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoringCase("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(EqualsIgnoringCase("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(EqualsIgnoringCase("\xC3\xA9", "\xC3\x89"));  // é and É
  EXPECT_EQ(LowerAscii("Index.HTML\xC3\x89"), "index.html\xC3\x89");
}

TEST(Text, TrimsWhatEachNameSays) {
  EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
  // TrimBlanks strips only spaces and tabs, so line ends stay; TrimBlanksAndLineEnds strips those
  // and CR and LF.
  EXPECT_EQ(TrimBlanks("\r\na\r\n"), "\r\na\r\n");
  EXPECT_EQ(TrimBlanksAndLineEnds("\r\n\t a b \r\n"), "a b");
  EXPECT_EQ(TrimBlanksAndLineEnds(" \r\n "), "");
}

// Only unsigned digits parse, leading zeros allowed; one past INT64_MAX gives nullopt rather than
// wrapping.
TEST(Text, ParseDecimalTakesDigitsOnly) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+5", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.in), c.want) << c.in;
}

TEST(Text, BaseNameTakesEitherSeparator) {
  EXPECT_EQ(BaseName("box\\index.html"), "index.html");
  EXPECT_EQ(BaseName("box/sub/"), "sub");
  EXPECT_EQ(BaseName("box"), "box");
  // A trailing separator is dropped before the last segment is taken, so "/" leaves nothing.
  EXPECT_EQ(BaseName("/"), "");
}

TEST(Text, QuoteTextEscapesLikeAnErrorMessageWants) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"box", "\"box\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
      {"\xc2\x85\xc2\xa0\xe2\x80\x8b\xef\xbb\xbf", "\"\\u0085\\u00a0\\u200b\\ufeff\""},
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},
      {"\xff\xc3(\xe2\x82", "\"\\xff\\xc3(\\xe2\\x82\""},
      {"\xed\xa0\x80\xc0\xaf", "\"\\xed\\xa0\\x80\\xc0\\xaf\""},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteText(c.in), c.want) << c.in;
}

}  // namespace
