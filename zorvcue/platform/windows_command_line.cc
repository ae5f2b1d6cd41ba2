// The quoting rules of the command the Windows side runs to open a browser.
#include "platform/windows_command_line.h"

namespace platform {

std::string EscapeForStart(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    if (c == '&') out.push_back('^');
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> StartArguments(std::string_view address) {
  return {"cmd", "/c", "start", EscapeForStart(address)};
}

std::string QuoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(arg);

  bool enclose = arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out.push_back('"');
  // Backslashes only mean something to the parser right before a double
  // quote, so only a run that ends there is doubled.
  size_t run = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++run;
    } else if (c == '"') {
      out.append(run + 1, '\\');
      run = 0;
    } else {
      run = 0;
    }
    out.push_back(c);
  }
  if (enclose) {
    out.append(run, '\\');
    out.push_back('"');
  }
  return out;
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += QuoteArgument(args[i]);
  }
  return line;
}

}  // namespace platform
