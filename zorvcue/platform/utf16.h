// UTF-8 <-> UTF-16, for text crossing into Windows' wide-character calls.
#ifndef ZORV_PLATFORM_UTF16_H_
#define ZORV_PLATFORM_UTF16_H_

#include <string>
#include <string_view>

namespace platform {

// Malformed input never fails: each bad sequence becomes U+FFFD.
std::wstring ToUtf16(std::string_view utf8);
std::string ToUtf8(std::wstring_view utf16);

}  // namespace platform

#endif  // ZORV_PLATFORM_UTF16_H_
