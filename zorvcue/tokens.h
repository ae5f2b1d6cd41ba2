// Comparing and splitting header values as HTTP reads them.
#ifndef ZORV_TOKENS_H_
#define ZORV_TOKENS_H_

#include <string_view>

// Equal but for the letter case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);

// Without leading and trailing blanks and tabs.
std::string_view TrimBlanks(std::string_view s);

// Whether the comma-separated list `value` holds `token`, ignoring case,
// as in "Connection: keep-alive, Upgrade".
bool HasToken(std::string_view value, std::string_view token);

#endif  // ZORV_TOKENS_H_
