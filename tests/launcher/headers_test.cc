/*
 * Checks the header list. Names match without regard to case yet keep the spelling they were
 * given, Add appends, Get returns the first match, and Set and Del act on every value of a name.
 * HasToken finds whole comma-separated items.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(Headers, NamesMatchWithoutCaseAndKeepTheirSpelling) {
  Headers h;
  h.Add("Content-Type", "text/plain");
  EXPECT_EQ(h.Get("content-type").value_or("-"), "text/plain");
  EXPECT_EQ(h.Get("CONTENT-TYPE").value_or("-"), "text/plain");
  EXPECT_FALSE(h.Get("Content-Typ"));
  EXPECT_TRUE(h.Has("content-TYPE"));
  EXPECT_EQ(h.fields(), (Fields{{"Content-Type", "text/plain"}}));
}

TEST(Headers, SetReplacesEveryValueInThePlaceOfTheFirst) {
  Headers h;
  h.Add("Vary", "a");
  h.Add("Date", "d");
  h.Add("vary", "b");
  h.Set("VARY", "c");
  // Set dropped the later "vary" and rewrote the first with its own spelling, keeping its place
  // before Date.
  EXPECT_EQ(h.fields(), (Fields{{"VARY", "c"}, {"Date", "d"}}));
  h.Set("Location", "/x");  // a new name goes last
  EXPECT_EQ(h.fields(), (Fields{{"VARY", "c"}, {"Date", "d"}, {"Location", "/x"}}));
}

TEST(Headers, AddKeepsEveryValueAndGetGivesTheFirst) {
  Headers h;
  h.Add("Via", "1");
  h.Add("via", "2");
  EXPECT_EQ(h.Get("VIA").value_or("-"), "1");
  EXPECT_EQ(h.fields().size(), 2u);
}

TEST(Headers, DelRemovesEveryValueAndLeavesOthers) {
  Headers h;
  h.Add("A", "1");
  h.Add("B", "2");
  h.Add("a", "3");
  h.Del("a");
  EXPECT_EQ(h.fields(), (Fields{{"B", "2"}}));
  h.Del("missing");
  EXPECT_EQ(h.fields().size(), 1u);
}

// Items are split at commas, trimmed of blanks and tabs and compared without case; empty items
// never match.
TEST(HasToken, FindsWholeItemsOnly) {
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

}  // namespace
