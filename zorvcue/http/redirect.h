// Sending the client elsewhere with 301, keeping the request's query.
#ifndef ZORV_HTTP_REDIRECT_H_
#define ZORV_HTTP_REDIRECT_H_

#include <string_view>

#include "http/handler.h"

// Whether the answer carries a short page with a link, for clients that do
// not follow redirects by themselves.
enum class RedirectPage { kNone, kLink };

// Answers 301 with Location: `path` (absolute, or relative to the request's
// own path) percent-encoded, then "?" and the request's query when it has
// one, with any byte outside ASCII hex-escaped. With kLink, GET gets the
// page and GET and HEAD its type.
void Redirect(ResponseWriter& w, const Request& r, std::string_view path, RedirectPage page);

#endif  // ZORV_HTTP_REDIRECT_H_
