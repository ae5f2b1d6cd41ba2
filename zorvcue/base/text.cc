/*
 * Text helpers: ASCII-only case folding and trimming, strict decimal parsing, base names split at
 * either slash kind, and quoting of text as a double-quoted literal. QuoteText walks its input one
 * UTF-8 sequence at a time through DecodeRune and IsPrintable, copying printable sequences as they
 * are and escaping the rest.
 */
#include "base/text.h"

#include <cstdio>
#include <utility>

namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s, const char* chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  // Since b found a kept character, find_last_not_of cannot be npos here; Trim("  ab ", " \t")
  // gives "ab".
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

// One UTF-8 sequence at the start of `s`: its code point and length, or
// length 0 when the first byte starts no valid sequence.
std::pair<uint32_t, size_t> DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  size_t len;
  uint32_t r, min;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, r = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, r = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() < len) return {0, 0};
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return {0, 0};
    r = r << 6 | (b(i) & 0x3f);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: E0 80 80 decodes to 0, below
  // 0x800, so it fails.
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {0, 0};
  return {r, len};
}

// Spaces other than " ", format and separator characters, private use and
// non-characters: the code points beyond ASCII that print nothing visible.
bool IsPrintable(uint32_t r) {
  if (r < 0x20 || (r >= 0x7f && r <= 0xa0)) return false;
  if (r == 0xad || r == 0x1680 || r == 0x3000 || r == 0xfeff) return false;
  if ((r >= 0x2000 && r <= 0x200f) || (r >= 0x2028 && r <= 0x202f)) return false;
  if (r >= 0x205f && r <= 0x206f) return false;
  if (r >= 0xe000 && r <= 0xf8ff) return false;
  if (r >= 0xfff9 && r <= 0xfffb) return false;
  // The mask catches U+FFFE and U+FFFF and their like at the end of every plane; r >= 0xf0000
  // covers the two private-use planes.
  if ((r & 0xfffe) == 0xfffe || r >= 0xf0000) return false;
  return true;
}

std::string Hex(const char* format, uint32_t value) {
  char buf[16];
  // Sixteen bytes hold the longest form, "\U" plus eight digits and the terminator.
  std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(value));
  return buf;
}

}  // namespace

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  }
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerChar(c);
  return out;
}

std::string_view TrimBlanks(std::string_view s) { return Trim(s, " \t"); }

std::string_view TrimBlanksAndLineEnds(std::string_view s) { return Trim(s, " \t\r\n"); }

std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // v * 10 + d fits exactly when v is at most (INT64_MAX - d) / 10, so "9223372036854775808"
    // yields nullopt instead of overflowing; signs and blanks are rejected by the digit test.
    if (v > (INT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view BaseName(std::string_view name) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  while (!name.empty() && separator(name.back())) name.remove_suffix(1);
  size_t i = name.size();
  while (i > 0 && !separator(name[i - 1])) --i;
  return name.substr(i);
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    auto [r, len] = DecodeRune(text);
    // Only the one bad byte is escaped, and decoding resumes at the next byte, so valid text after
    // it still prints.
    if (len == 0) {
      out += Hex("\\x%02x", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    std::string_view bytes = text.substr(0, len);
    text.remove_prefix(len);
    // A continue inside the switch moves the while loop to the next sequence, skipping the
    // printability test below.
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (IsPrintable(r)) {
      out += bytes;
    } else if (r < 0x20 || r == 0x7f) {
      out += Hex("\\x%02x", r);
    } else if (r < 0x10000) {
      out += Hex("\\u%04x", r);
    } else {
      out += Hex("\\U%08x", r);
    }
  }
  return out + "\"";
}
