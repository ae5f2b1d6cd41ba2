#include "http/error_response.h"

#include <string>

void ErrorResponse(ResponseWriter& w, int status, std::string_view message) {
  Headers& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(message);
  body += '\n';
  w.Write(body);
}
