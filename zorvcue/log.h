// The process-wide diagnostic logger on standard error.
#ifndef ZORV_LOG_H_
#define ZORV_LOG_H_

#include <ctime>
#include <string>
#include <string_view>

// "YYYY/MM/DD HH:MM:SS " in local time, the message, and a line feed unless
// the message already ends with one.
std::string FormatLogLine(const std::tm& local, std::string_view msg);

// Writes one diagnostic line to standard error in a single write, under the
// logger's own lock so that lines from different threads never interleave.
void LogLine(std::string_view msg);

// A diagnostic line, then the process ends at once with status 1.
[[noreturn]] void Fatal(std::string_view msg);

#endif  // ZORV_LOG_H_
