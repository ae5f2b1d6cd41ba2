// URL paths: cleaning, percent-decoding and percent-encoding.
#ifndef ZORV_HTTP_CLEAN_PATH_H_
#define ZORV_HTTP_CLEAN_PATH_H_

#include <string>
#include <string_view>

#include "base/error.h"

// The lexical clean form of a URL path: "/" in front, runs of "/" made one,
// "." segments removed, each ".." removed with the segment before it, and
// ".." above the root dropped. Only "/" separates segments. A "/" that ended
// the path is not kept (the root stays "/"); callers that want it put it back.
std::string CleanPath(std::string_view path);

// Decodes %XX escapes; "+" stays "+". A "%" not followed by two hex digits
// is an error.
Result<std::string> PercentDecodePath(std::string_view path);

// Encodes `path` for use as a URL path, relative or absolute, so that "?",
// "#", "%", blanks, quotes, control and non-ASCII bytes stay part of the
// path. A relative path whose first segment holds ":" gets "./" in front, so
// that the segment is not taken for a scheme.
std::string EscapePath(std::string_view path);

// Percent-encodes every byte outside ASCII and leaves the rest alone, for
// header values such as Location that must stay ASCII.
std::string HexEscapeNonAscii(std::string_view text);

#endif  // ZORV_HTTP_CLEAN_PATH_H_
