#include "http/redirect.h"

#include <string>

#include "http/html_escape.h"
#include "http/url_escape.h"

void Redirect(ResponseWriter& w, const Request& r, std::string_view path, RedirectPage page) {
  std::string url = EscapePath(path);
  if (!r.query.empty()) url += "?" + r.query;
  w.header().Set("Location", HexEscapeNonAscii(url));
  const bool get = r.method == "GET";
  if (page == RedirectPage::kLink && (get || r.method == "HEAD"))
    w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  if (page == RedirectPage::kLink && get)
    w.Write("<a href=\"" + HtmlEscape(url) + "\">Moved Permanently</a>.\n\n");
}
