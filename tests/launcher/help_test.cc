/*
 * Checks the help text both as PrintHelp writes it to standard output and as HelpLines lists it.
 * PrintHelpToFile points descriptor 1 at a temporary file for the call, restores it, and reads the
 * file back so its bytes can be compared with kWant.
 */
#include "help.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// What a user who sends the help to a file finds there, byte for byte.
const char kWant[] =
    "zorv Milkdrop visualisation utility (zorv.example)\n"
    "--- requires OpenGL 2 and a modern browser ---\n"
    " \n"
    "KEYBOARD SHORCUTS\n"
    " \n"
    "Ctrl-F1        load .wav file as sound source\n"
    "F1             use microphone as sound source\n"
    "F2             toggle controls (zorv status bar)\n"
    "F3             toggle cycling of the presets\n"
    "F4             select previous preset\n"
    "F5             select random preset (immediate)\n"
    "F6             select random preset (blend)\n"
    "F7             commit interval from numerical buffer\n"
    "F8             commit blending time from numerical buffer\n"
    "F9             commit preset #id from numerical buffer\n"
    "Ctrl-F9        load local preset\n"
    "F10            Launch animated announcement\n"
    "F11            Toggle full screen\n"
    "Ctrl-F10       write announcement\n"
    "Ctrl-F12       toggle static announcement\n"
    "Ctrl-Arrows    up/down - increase/decrease top announcement font size\n"
    "               left-right - cycle through top announcement colors\n"
    " \n"
    "Enter          clear numerical buffer\n"
    "any digit      append numerical buffer with a digit\n";

std::string PrintHelpToFile() {
  char name[] = "/tmp/zorv-help-XXXXXX";
  int fd = mkstemp(name);
  // Flushes anything already buffered so it goes to the old output, not into the file.
  fflush(stdout);
  // Keeps a copy of the old descriptor 1 so dup2 can put it back once the help is printed.
  int saved = dup(1);
  dup2(fd, 1);
  close(fd);
  PrintHelp();
  dup2(saved, 1);
  close(saved);
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  unlink(name);
  return ss.str();
}

TEST(PrintHelp, WritesTheHelpExactly) { EXPECT_EQ(PrintHelpToFile(), kWant); }

TEST(HelpLines, DescriptionsStartAtColumnSixteen) {
  const auto& lines = HelpLines();
  ASSERT_EQ(lines.size(), 25u);
  // 1-based line numbers of the banner, the requirements, the heading and
  // the blank separators; every other line is a shortcut.
  const int kNotShortcuts[] = {1, 2, 3, 4, 5, 23};
  for (int n = 1; n <= 25; ++n) {
    const std::string& line = lines[n - 1];
    bool shortcut =
        std::find(std::begin(kNotShortcuts), std::end(kNotShortcuts), n) == std::end(kNotShortcuts);
    if (!shortcut) continue;
    // The key field is 15 columns wide, as in "Ctrl-F1" plus eight blanks, so index 14 is a blank
    // and the description starts at index 15. The continuation line under Ctrl-Arrows, blank up to
    // index 14, passes too.
    ASSERT_GT(line.size(), 15u) << "line " << n;
    EXPECT_EQ(line[14], ' ') << "line " << n;
    EXPECT_NE(line[15], ' ') << "line " << n;
  }
  // The banner's length follows the maker's site: 38 bytes plus the site.
  EXPECT_EQ(lines[0].size(), 38 + std::string(kMakerSite).size());
}

}  // namespace
