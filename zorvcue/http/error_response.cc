#include "http/error_response.h"

#include <string>

void ErrorResponse(ResponseWriter& w, int status, std::string_view message) {
  std::string body(message);
  body += '\n';
  Headers& h = w.header();
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  // Its own length, in place of any declared for the body it replaces.
  w.SetContentLength(static_cast<int64_t>(body.size()));
  w.WriteHeader(status);
  w.Write(body);
}
