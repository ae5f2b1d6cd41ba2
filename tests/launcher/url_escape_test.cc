/*
 * Tests percent decoding of request paths and the escaping used for paths in Location headers and
 * links.
 */
#include "http/url_escape.h"

#include <gtest/gtest.h>

// '+' stays as it is, %2F decodes to a real slash, and %00 decodes to a NUL byte.
TEST(PercentDecodePath, DecodesEscapesAndKeepsPlus) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"/a%20b", "/a b"},
      {"/a+b", "/a+b"},
      {"/%3f%3F%23", "/??#"},
      {"/%2Fx", "//x"},
      {"/%00", std::string("/\0", 2)},
      {"/%E2%82%AC", "/\xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = PercentDecodePath(c.in);
    EXPECT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r.value, c.out) << c.in;
  }
  // A '%' not followed by two hex digits fails with an "invalid URL escape" error.
  for (const char* bad : {"/%", "/%4", "/%zz", "/a%g1"}) {
    Result<std::string> r = PercentDecodePath(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.err.text.find("invalid URL escape"), std::string::npos) << bad;
  }
}

// Sub-delimiters and '/' stay. A ':' before any slash gets a "./" prefix so the path cannot be
// read as a scheme; a colon after a slash needs none.
TEST(EscapePath, KeepsCharactersPartOfThePath) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain-name_1.txt~", "plain-name_1.txt~"},
      {"a b", "a%20b"},
      {"what?.txt", "what%3F.txt"},
      {"#tag", "%23tag"},
      {"100%", "100%25"},
      {"q\"<>", "q%22%3C%3E"},
      {"sub/dir/", "sub/dir/"},
      {"$&+,;=@", "$&+,;=@"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"tab\there", "tab%09here"},
      {"a:b", "./a:b"},
      {"a:b/", "./a:b/"},
      {"x/a:b", "x/a:b"},
      {"/a:b", "/a:b"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePath(c.in), c.out) << c.in;
}

// Only bytes above 0x7F are escaped; blanks, '?' and '&' stay.
TEST(HexEscapeNonAscii, EncodesHighBytesOnly) {
  EXPECT_EQ(HexEscapeNonAscii("/a b?q=\xC3\xA9&x"), "/a b?q=%C3%A9&x");
  EXPECT_EQ(HexEscapeNonAscii(""), "");
}
