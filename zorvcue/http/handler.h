// What a handler sees of a request and how it answers.
#ifndef ZORV_HTTP_HANDLER_H_
#define ZORV_HTTP_HANDLER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"

struct Request {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target as sent
  std::string path;    // the target's path, percent-decoded
  std::string raw_path;  // the target's path as sent, still encoded
  std::string query;   // the raw query, without "?"
  int version = 11;    // 10 or 11
  Headers headers;
};

// How a handler answers. Modelled on the usual streaming writer:
// set headers, then WriteHeader (or let the first Write imply 200), then Write.
// The server decides framing: a body whose length the handler declared with
// Content-Length goes out as is; otherwise a body of at most 2,048 bytes gets
// a Content-Length, and a longer one is chunked (HTTP/1.1) or ended by closing
// the connection (HTTP/1.0). HEAD requests get the headers without the body.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  virtual void WriteHeader(int status) = 0;
  // Returns false once the client has gone; later writes are dropped.
  virtual bool Write(std::string_view data) = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

#endif  // ZORV_HTTP_HANDLER_H_
