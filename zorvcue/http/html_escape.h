// Escaping text for HTML bodies and attribute values.
#ifndef ZORV_HTTP_HTML_ESCAPE_H_
#define ZORV_HTTP_HTML_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

// Replaces & < > " ' with &amp; &lt; &gt; &#34; &#39;; every other byte stays.
std::string HtmlEscape(std::string_view text);
// HtmlEscape's form of `text` appended to `out`, and its size.
void AppendHtmlEscaped(std::string& out, std::string_view text);
size_t HtmlEscapedSize(std::string_view text);

#endif  // ZORV_HTTP_HTML_ESCAPE_H_
