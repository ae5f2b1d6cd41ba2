/*
 * Builds the handler the server runs for each request. MakeDispatcher copies the RouteTable into a
 * shared read-only table and wraps it in a Handler that calls Dispatch. Dispatch answers the "*"
 * target itself, redirects any path that CleanPath would change, and passes the rest to Route.
 * Route asks Match for a handler and answers 404 when there is none.
 */
#include "http/dispatch.h"

#include <memory>

#include "base/clean_path.h"
#include "http/error_response.h"
#include "http/redirect.h"

namespace {

void Route(const RouteTable& routes, ResponseWriter& w, const Request& r) {
  const Handler* h = routes.Match(r.path);
  if (!h) return ErrorResponse(w, 404, kNotFoundMessage);
  (*h)(w, r);
}

void Dispatch(const RouteTable& routes, ResponseWriter& w, const Request& r) {
  if (r.target == "*") {
    if (r.method == "OPTIONS") {
      w.SetContentLength(0);
      w.WriteHeader(200);
      return;
    }
    if (r.version >= 11) w.header().Set("Connection", "close");
    w.WriteHeader(400);
    return;
  }
  // A tunnel's target names a host, not a path: nothing to clean.
  if (r.method == "CONNECT") return Route(routes, w, r);

  // The clean form, with a "/" put back, is at most a byte longer.
  if (!w.Hold(r.path.size() + 1)) return;
  std::string clean = CleanPath(r.path);
  // CleanPath's result gets back the request's trailing "/", so a path ending in a slash is not
  // redirected to its slashless form; "/" already ends in one.
  if (!r.path.empty() && r.path.back() == '/' && clean != "/") clean += '/';
  if (clean != r.path) return Redirect(w, r, clean, RedirectPage::kLink);
  Route(routes, w, r);
}

}  // namespace

void RouteTable::Add(std::string pattern, Handler handler) {
  routes_.emplace_back(std::move(pattern), std::move(handler));
}

const Handler* RouteTable::Match(std::string_view path) const {
  const Handler* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, handler] : routes_) {
    // When patterns repeat, the first one added wins.
    if (pattern == path) return &handler;
    bool prefix = pattern.ends_with('/') && path.starts_with(pattern);
    // The strict ">" keeps the first of equal-length prefixes.
    if (prefix && (!best || pattern.size() > best_len)) {
      best = &handler;
      best_len = pattern.size();
    }
  }
  return best;
}

Handler MakeDispatcher(const RouteTable& routes) {
  auto table = std::make_shared<const RouteTable>(routes);
  return [table](ResponseWriter& w, const Request& r) { Dispatch(*table, w, r); };
}
