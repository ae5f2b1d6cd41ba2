/*
 * Builds and sends the HTML listing of an open directory. SendListing reads all its entries and,
 * on failure, logs and answers 500. Otherwise it writes the headers and the body from ListingBody,
 * which escapes each name twice: as a URL path for the link, and as HTML for its text.
 */
#include "listing.h"

#include <algorithm>

#include "http/error_response.h"
#include "http/html_escape.h"
#include "http/url_escape.h"
#include "log.h"

std::string ListingBody(std::vector<StatRecord> entries) {
  // Compares the names as std::string, so bytewise; the stable sort keeps equal names in the order
  // List gave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StatRecord& a, const StatRecord& b) { return a.name < b.name; });
  std::string body = "<pre>\n";
  for (const StatRecord& e : entries) {
    std::string name = e.name;
    if (e.is_dir) name += '/';
    body += "<a href=\"";
    body += EscapePath(name);
    body += "\">";
    body += HtmlEscape(name);
    body += "</a>\n";
  }
  body += "</pre>\n";
  return body;
}

void SendListing(ResponseWriter& w, File& dir) {
  Result<std::vector<StatRecord>> entries = dir.List(-1);
  if (entries.err) {
    LogLine("http: error reading directory: " + entries.err.text);
    ErrorResponse(w, 500, "Error reading directory");
    return;
  }
  w.header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  w.Write(ListingBody(std::move(entries.value)));
}
