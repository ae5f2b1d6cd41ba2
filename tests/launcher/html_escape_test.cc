/*
 * Checks that HtmlEscape turns &, <, >, double and single quotes into entities and leaves all
 * other text, non-ASCII included, unchanged.
 */
#include "http/html_escape.h"

#include <gtest/gtest.h>

TEST(HtmlEscape, ReplacesTheFiveMarkupCharactersOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"plain text/ä", "plain text/ä"},
      {"a&b", "a&amp;b"},
      {"<script>", "&lt;script&gt;"},
      {"say \"hi\"", "say &#34;hi&#34;"},
      {"it's", "it&#39;s"},
      {"&amp;", "&amp;amp;"},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlEscape(c.in), c.out) << c.in;
}
