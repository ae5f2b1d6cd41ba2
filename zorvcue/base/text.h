// Small text helpers used across the launcher: ASCII letter case, blanks,
// decimal numbers, the last component of a name, and quoting for messages.
#ifndef ZORV_BASE_TEXT_H_
#define ZORV_BASE_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Equal but for the letter case of ASCII letters.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

// `s` with its ASCII letters in lower case; other bytes unchanged.
std::string LowerAscii(std::string_view s);

// Without leading and trailing spaces and tabs (HTTP's optional white space).
std::string_view TrimBlanks(std::string_view s);

// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string_view TrimBlanksAndLineEnds(std::string_view s);

// A non-negative decimal integer made of digits only, or nothing (also when
// it does not fit in 63 bits).
std::optional<int64_t> ParseDecimal(std::string_view s);

// The last component of a name whose components are separated by "/" or
// "\", separators at its end aside: "box\\index.html" gives "index.html".
std::string_view BaseName(std::string_view name);

// `text` in double quotes, with backslash escapes for quotes, backslashes,
// control and other unprintable characters, and bytes that are not UTF-8.
std::string QuoteText(std::string_view text);

#endif  // ZORV_BASE_TEXT_H_
