#include "platform/clean_file_path.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using platform::CleanFilePathAs;
using platform::PathStyle;

struct Case {
  const char* in;
  const char* want;
};

// The rules the launcher cleans its own path by on this system.
TEST(CleanFilePath, PosixRulesHere) {
  const Case cases[] = {
      {"/opt/zorv/zorv", "/opt/zorv/zorv"},
      {"/opt//zorv/./bin/../zorv", "/opt/zorv/zorv"},
      {"/../zorv", "/zorv"},
      {"a/../../zorv", "../zorv"},
      {"", "."},
      // A backslash or a colon is part of a name, nothing more.
      {"/opt/a\\b/./c", "/opt/a\\b/c"},
      {"C:/x/../zorv", "C:/zorv"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CleanFilePath(c.in), c.want) << c.in;
    EXPECT_EQ(CleanFilePathAs(c.in, PathStyle::kPosix), c.want) << c.in;
  }
}

TEST(CleanFilePath, WindowsRules) {
  const Case cases[] = {
      {R"(C:\Program Files\zorv\zorv.exe)", R"(C:\Program Files\zorv\zorv.exe)"},
      {R"(C:/zorv//./bin\..\zorv.exe)", R"(C:\zorv\zorv.exe)"},
      // Nothing climbs above a drive's root or a share.
      {R"(C:\..\zorv.exe)", R"(C:\zorv.exe)"},
      {R"(\\server\share\..\zorv.exe)", R"(\\server\share\zorv.exe)"},
      {R"(//server/share/a//b)", R"(\\server\share\a\b)"},
      {R"(\\?\C:\dir\.\zorv.exe)", R"(\\?\C:\dir\zorv.exe)"},
      {R"(\\server)", R"(\\server)"},
      // Relative to a drive's current directory, or to the current drive.
      {R"(C:a\..\..\zorv.exe)", R"(C:..\zorv.exe)"},
      {"C:", "C:"},
      {R"(\a\.\b)", R"(\a\b)"},
      {R"(a/b\c)", R"(a\b\c)"},
      {"", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanFilePathAs(c.in, PathStyle::kWindows), c.want) << c.in;
  }
}

}  // namespace
