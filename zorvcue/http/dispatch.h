// The route table of the page's URL space and the dispatch over it.
#ifndef ZORV_HTTP_DISPATCH_H_
#define ZORV_HTTP_DISPATCH_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.h"

// Patterns and their handlers. A pattern that ends in "/" takes every path
// that begins with it; any other takes only the path equal to it. An exact
// pattern wins over a prefix, and a longer prefix over a shorter one.
class RouteTable {
 public:
  void Add(std::string pattern, Handler handler);
  // The handler for `path`, or null when no pattern takes it.
  const Handler* Match(std::string_view path) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// The handler the server runs for every request: answers the target "*",
// redirects paths that are not clean, and hands the rest to the route that
// matches (404 where none does). The table is copied; later changes to it
// are not seen.
Handler MakeDispatcher(const RouteTable& routes);

#endif  // ZORV_HTTP_DISPATCH_H_
