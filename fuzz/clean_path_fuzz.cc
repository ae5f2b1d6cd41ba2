// A request path as sent: percent-decoding, then the clean form that the
// dispatch and the file handler rely on to stay inside the box.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/clean_path.h"
#include "check.h"
#include "http/url_escape.h"

namespace {

void CheckClean(std::string_view c) {
  CHECK(!c.empty() && c.front() == '/');
  CHECK(c == "/" || c.back() != '/');
  CHECK(c.find("//") == std::string_view::npos);
  // No segment may be "." or "..", or a name could climb out of the box.
  size_t i = 1;
  while (i <= c.size()) {
    size_t slash = c.find('/', i);
    if (slash == std::string_view::npos) slash = c.size();
    std::string_view seg = c.substr(i, slash - i);
    CHECK(seg != "." && seg != "..");
    i = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string clean = CleanPath(raw);
  CheckClean(clean);
  CHECK(CleanPath(clean) == clean);

  Result<std::string> decoded = PercentDecodePath(raw);
  if (decoded.ok()) {
    CHECK(decoded.value.size() <= raw.size());
    std::string c = CleanPath(decoded.value);
    CheckClean(c);
    CHECK(CleanPath(c) == c);
  } else {
    CHECK(raw.find('%') != std::string_view::npos);
  }

  // Encoding keeps every byte: decoding gives the path back, behind the "./"
  // that a first segment holding ":" gets.
  std::string escaped = EscapePath(raw);
  for (unsigned char ch : escaped) CHECK(ch > 0x20 && ch < 0x7f && ch != '?' && ch != '#');
  Result<std::string> back = PercentDecodePath(escaped);
  CHECK(back.ok());
  std::string_view b = back.value;
  if (b.size() != raw.size()) {
    CHECK(b.substr(0, 2) == "./");
    b.remove_prefix(2);
  }
  CHECK(b == raw);

  std::string ascii = HexEscapeNonAscii(raw);
  for (unsigned char ch : ascii) CHECK(ch < 0x80);
  Result<std::string> ascii_back = PercentDecodePath(ascii);
  if (raw.find('%') == std::string_view::npos) CHECK(ascii_back.ok() && ascii_back.value == raw);
  return 0;
}
