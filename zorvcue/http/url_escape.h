// URL paths: percent-decoding and percent-encoding.
#ifndef ZORV_HTTP_URL_ESCAPE_H_
#define ZORV_HTTP_URL_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

// Decodes %XX escapes; "+" stays "+". A "%" not followed by two hex digits
// is an error.
Result<std::string> PercentDecodePath(std::string_view path);

// Encodes `path` for use as a URL path, relative or absolute, so that "?",
// "#", "%", blanks, quotes, control and non-ASCII bytes stay part of the
// path. A relative path whose first segment holds ":" gets "./" in front, so
// that the segment is not taken for a scheme.
std::string EscapePath(std::string_view path);
// EscapePath's form of `path` appended to `out`, and its size.
void AppendEscapedPath(std::string& out, std::string_view path);
size_t EscapedPathSize(std::string_view path);

// Percent-encodes every byte outside ASCII and leaves the rest alone, for
// header values such as Location that must stay ASCII.
std::string HexEscapeNonAscii(std::string_view text);
// The size of HexEscapeNonAscii(text).
size_t HexEscapedSize(std::string_view text);

#endif  // ZORV_HTTP_URL_ESCAPE_H_
