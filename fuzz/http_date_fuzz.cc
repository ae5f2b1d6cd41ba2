// Dates of conditional request headers in all three accepted forms.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http_date.h"

namespace {

// The moments a time point of the clock can hold (about 1678 to 2262).
constexpr int64_t kClockSeconds = INT64_MAX / 1000000000 - 1;

Time At(int64_t unix_seconds) { return Time(std::chrono::seconds(unix_seconds)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose "now", which places two-digit years.
  if (size < 2) return 0;
  int64_t now_years = (data[0] | data[1] << 8) % 480;  // 1780 to 2259
  Time now = At((now_years - 190) * 31556952);
  std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  std::optional<int64_t> t = ParseHttpDate(text, now);
  if (!t) return 0;
  // Every form is fixed-width and ends in a four-digit or two-digit year.
  CHECK(text.size() >= 24 && text.size() <= 33);
  // Seconds since 1970 of years 0000 to 9999.
  CHECK(*t >= -62167219200 && *t < 253402300800);
  CHECK(ParseHttpDate(text, now) == t);
  if (*t > -kClockSeconds && *t < kClockSeconds) {
    std::string imf = FormatHttpDate(At(*t));
    CHECK(imf.size() == 29);
    CHECK(ParseHttpDate(imf, now) == t);
    CHECK(UnixSeconds(At(*t)) == *t);
  }
  return 0;
}
