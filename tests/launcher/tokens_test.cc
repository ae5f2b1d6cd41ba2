/*
 * Tests header token lists and SameText, which compares ASCII letters regardless of case.
 */
#include "tokens.h"

#include <gtest/gtest.h>

namespace {

// Items are comma-separated and trimmed of blanks and tabs. A token must equal a whole item, so
// "closed" and "not-close" miss, and empty items match nothing.
TEST(Tokens, HasTokenFindsWholeItemsOnly) {
  struct Case {
    const char* value;
    const char* token;
    bool found;
  } cases[] = {
      {"close", "close", true},
      {"Keep-Alive", "keep-alive", true},
      {"keep-alive, Upgrade", "upgrade", true},
      {" \tclose\t ,x", "close", true},
      {"closed", "close", false},
      {"not-close", "close", false},
      {"", "close", false},
      {",,", "close", false},
      {"100-continue", "100-continue", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasToken(c.value, c.token), c.found) << '"' << c.value << "\" " << c.token;
  }
}

TEST(Tokens, SameTextIgnoresOnlyTheCaseOfAsciiLetters) {
  EXPECT_TRUE(SameText("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(SameText("Content-Length", "Content-Lengt"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // é and É
  EXPECT_EQ(TrimBlanks(" \t a b \t"), "a b");
}

}  // namespace
