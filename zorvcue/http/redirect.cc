#include "http/redirect.h"

#include <string>

#include "http/html_escape.h"
#include "http/url_escape.h"

namespace {

constexpr std::string_view kPageStart = "<a href=\"";
constexpr std::string_view kPageEnd = "\">Moved Permanently</a>.\n\n";

}  // namespace

// The URL, the Location made of it and the page can each come to several
// times the request's path and query (an escape is three bytes, an entity
// five), so each is held before it is made, at its exact size: the URL,
// then the rest at once, so that of many large answers at once some are
// held whole rather than all in part.
void Redirect(ResponseWriter& w, const Request& r, std::string_view path, RedirectPage page) {
  const bool get = r.method == "GET";
  const size_t url_size = EscapedPathSize(path) + (r.query.empty() ? 0 : 1 + r.query.size());
  if (!w.Hold(url_size)) return;
  std::string url;
  url.reserve(url_size);
  AppendEscapedPath(url, path);
  if (!r.query.empty()) url.append("?").append(r.query);
  const bool link = page == RedirectPage::kLink && get;
  const size_t page_size = kPageStart.size() + HtmlEscapedSize(url) + kPageEnd.size();
  // The Location is made, then copied into the headers.
  if (!w.Hold(2 * HexEscapedSize(url) + (link ? page_size : 0))) return;

  w.header().Set("Location", HexEscapeNonAscii(url));
  if (page == RedirectPage::kLink && (get || r.method == "HEAD"))
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  if (!link) return;
  std::string body;
  body.reserve(page_size);
  body.append(kPageStart);
  AppendHtmlEscaped(body, url);
  body.append(kPageEnd);
  w.Write(body);
}
