/*
 * The three functions share one Entity lookup. HtmlEscape first sizes its output with
 * HtmlEscapedSize, so appending never reallocates; for example, "a<b" reserves 1 + 4 + 1 = 6
 * bytes.
 */
#include "http/html_escape.h"

namespace {

// The entity for `c`, or nothing when it stays as it is.
std::string_view Entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&#34;";
    case '\'': return "&#39;";
  }
  return {};
}

}  // namespace

size_t HtmlEscapedSize(std::string_view text) {
  size_t size = 0;
  for (char c : text) {
    std::string_view e = Entity(c);
    size += e.empty() ? 1 : e.size();
  }
  return size;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    std::string_view e = Entity(c);
    if (e.empty())
      out += c;
    else
      out += e;
  }
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(HtmlEscapedSize(text));
  AppendHtmlEscaped(out, text);
  return out;
}
