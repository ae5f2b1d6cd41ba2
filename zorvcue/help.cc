// The console help's text.
#include "help.h"

#include "platform/platform.h"

namespace {

// Shortcut lines: the key padded to 15 columns, the description from 16 on.
// Line 4's spelling is the one users have always seen; keep it.
const char* const kFixedLines[] = {
    "--- requires OpenGL 2 and a modern browser ---",
    " ",
    "KEYBOARD SHORCUTS",
    " ",
    "Ctrl-F1        load .wav file as sound source",
    "F1             use microphone as sound source",
    "F2             toggle controls (zorv status bar)",
    "F3             toggle cycling of the presets",
    "F4             select previous preset",
    "F5             select random preset (immediate)",
    "F6             select random preset (blend)",
    "F7             commit interval from numerical buffer",
    "F8             commit blending time from numerical buffer",
    "F9             commit preset #id from numerical buffer",
    "Ctrl-F9        load local preset",
    "F10            Launch animated announcement",
    "F11            Toggle full screen",
    "Ctrl-F10       write announcement",
    "Ctrl-F12       toggle static announcement",
    "Ctrl-Arrows    up/down - increase/decrease top announcement font size",
    "               left-right - cycle through top announcement colors",
    " ",
    "Enter          clear numerical buffer",
    "any digit      append numerical buffer with a digit",
};

// The banner comes first, joining the product name and maker site, followed by the fixed lines in
// the array's order.
std::vector<std::string> BuildLines() {
  std::vector<std::string> lines;
  lines.push_back(std::string(kProductName) + " Milkdrop visualisation utility (" + kMakerSite +
                  ")");
  for (const char* line : kFixedLines) lines.emplace_back(line);
  return lines;
}

}  // namespace

// Built once, at the first call, as a function-local static whose initialisation C++ runs only
// once even when threads race; every call returns the same vector.
const std::vector<std::string>& HelpLines() {
  static const std::vector<std::string> lines = BuildLines();
  return lines;
}

// The line feed is appended to a copy of each line, so that a line and its feed go out in the same
// write call.
void PrintHelp() {
  for (const std::string& line : HelpLines()) {
    platform::WriteStdout(line + "\n");
  }
}
