// The diagnostic logger: whole lines on standard error, one write each.
#include "log.h"

#include <cstdio>
#include <mutex>

#include "platform/platform.h"

namespace {

// Constant-initialised, so it exists before any code that might log runs.
std::mutex log_mu;

}  // namespace

std::string FormatLogLine(const std::tm& local, std::string_view msg) {
  char stamp[64];
  int n = std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp, n > 0 ? static_cast<size_t>(n) : 0);
  line.append(msg);
  if (msg.empty() || msg.back() != '\n') line.push_back('\n');
  return line;
}

void LogLine(std::string_view msg) {
  // The clock is read under the lock too, so lines come out in time order.
  std::lock_guard<std::mutex> lock(log_mu);
  platform::WriteStderr(FormatLogLine(platform::LocalTime(std::time(nullptr)), msg));
}

void Fatal(std::string_view msg) {
  LogLine(msg);
  platform::ExitNow(1);
}
