// How the Windows side runs "start" through cmd.exe: the command and the
// command line that carries it. Kept free of any system call so that the
// rules can be checked on every system.
#ifndef ZORV_PLATFORM_WINDOWS_COMMAND_LINE_H_
#define ZORV_PLATFORM_WINDOWS_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The address with every "&" written as "^&", so cmd.exe passes it on
// instead of taking it as a command separator.
std::string EscapeForStart(std::string_view address);

// "cmd", "/c", "start" and the escaped address.
std::vector<std::string> StartArguments(std::string_view address);

// One argument as the C runtime's command-line parser will read it back.
std::string QuoteArgument(std::string_view arg);

// The quoted arguments joined by single blanks.
std::string CommandLine(const std::vector<std::string>& args);

}  // namespace platform

#endif  // ZORV_PLATFORM_WINDOWS_COMMAND_LINE_H_
