// The console help: a banner, the page's requirements and its shortcuts.
#ifndef ZORV_HELP_H_
#define ZORV_HELP_H_

#include <string>
#include <vector>

inline constexpr char kProductName[] = "zorv";
inline constexpr char kMakerSite[] = "zorv.example";

// The help's lines, without line feeds, in the order they are printed.
const std::vector<std::string>& HelpLines();

// Writes each line and its line feed to standard output in a write of its
// own, so every line printed so far is out even if the process ends at once.
// Write failures are ignored: the server goes on to listen regardless.
void PrintHelp();

#endif  // ZORV_HELP_H_
