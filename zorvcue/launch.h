// Opening the default browser at the launcher's own server.
#ifndef ZORV_LAUNCH_H_
#define ZORV_LAUNCH_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The launcher's fixed port, on every local address.
inline constexpr uint16_t kPort = 8080;

// The listener takes every local address, so loopback reaches it.
inline const std::string kBrowserAddress = "http://127.0.0.1:" + std::to_string(kPort) + "/";

// Opens kBrowserAddress once and forgets the outcome: whether a browser came
// up or not, nothing is printed or logged and serving goes on.
void LaunchIt();

// How Windows' "start" is run for an address. Kept free of any system call
// so that the rules can be checked on every system.

// The address with every "&" written as "^&", so cmd.exe passes it on
// instead of taking it as a command separator.
std::string EscapeForStart(std::string_view address);

// "cmd", "/c", "start" and the escaped address.
std::vector<std::string> StartArguments(std::string_view address);

// One argument as the C runtime's command-line parser will read it back.
std::string QuoteArgument(std::string_view arg);

// The quoted arguments joined by single blanks.
std::string CommandLine(const std::vector<std::string>& args);

#endif  // ZORV_LAUNCH_H_
