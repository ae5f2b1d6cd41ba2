/*
 * Checks CleanPath's lexical cleaning of served names: each expected result starts with "/", and
 * repeated separators and "." are dropped. ".." never climbs above the root, a trailing slash
 * goes, and backslashes stay ordinary characters.
 */
#include "base/clean_path.h"

#include <gtest/gtest.h>

TEST(CleanPath, LexicalCleaning) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//a///b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../../x", "/x"},
      {"/a/..", "/"},
      {"/a/b/", "/a/b"},
      {"/..a/b..", "/..a/b.."},
      {"/a\\..\\b", "/a\\..\\b"},
      {"/index.html/", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}
