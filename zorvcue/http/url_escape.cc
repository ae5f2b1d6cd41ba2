#include "http/url_escape.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a byte may stand unencoded in a URL path. "/" separates segments
// and ";" "," "=" etc. carry no special meaning to anyone here, so only what
// would end the path, start an escape, or is not a visible ASCII character
// gets encoded.
bool PathSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@': return true;
  }
  return false;
}

void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Whether a relative path needs "./" in front so that its first segment
// is not taken for a scheme.
bool NeedsDotSlash(std::string_view path) {
  return path.substr(0, path.find('/')).find(':') != std::string_view::npos;
}

}  // namespace

Result<std::string> PercentDecodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    int hi = i + 1 < path.size() ? HexValue(path[i + 1]) : -1;
    int lo = i + 2 < path.size() ? HexValue(path[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      std::string bad(path.substr(i, 3));
      return Error::Other("invalid URL escape \"" + bad + "\"");
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

size_t EscapedPathSize(std::string_view path) {
  size_t size = NeedsDotSlash(path) ? 2 : 0;
  for (char ch : path) size += PathSafe(static_cast<unsigned char>(ch)) ? 1 : 3;
  return size;
}

void AppendEscapedPath(std::string& out, std::string_view path) {
  if (NeedsDotSlash(path)) out += "./";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (PathSafe(c))
      out += ch;
    else
      AppendEscaped(out, c);
  }
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(EscapedPathSize(path));
  AppendEscapedPath(out, path);
  return out;
}

size_t HexEscapedSize(std::string_view text) {
  size_t size = 0;
  for (char ch : text) size += static_cast<unsigned char>(ch) >= 0x80 ? 3 : 1;
  return size;
}

std::string HexEscapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(HexEscapedSize(text));
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80)
      AppendEscaped(out, c);
    else
      out += ch;
  }
  return out;
}
