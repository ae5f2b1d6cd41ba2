// What a handler sees of a request and how it answers.
#ifndef ZORV_HTTP_HANDLER_H_
#define ZORV_HTTP_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"

struct Request {
  std::string method;    // as sent, e.g. "GET"
  std::string target;    // the request target as sent
  std::string path;      // the target's path, percent-decoded
  std::string raw_path;  // the target's path as sent, still encoded
  std::string query;     // the raw query, without "?"
  int version = 11;      // 10 or 11
  Headers headers;
};

// How a handler answers. Modelled on the usual streaming writer: set headers
// (and the body's length, when known), then WriteHeader (or let the first
// Write imply 200), then Write. The server decides the framing: a body whose
// length the handler declared goes out as is; otherwise a body of at most
// 2,048 bytes gets a Content-Length, and a longer one is chunked (HTTP/1.1)
// or ended by closing the connection (HTTP/1.0). A HEAD request gets the
// headers alone: its body is counted, never sent. Content-Length and
// Transfer-Encoding set as headers are the server's and are dropped.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& header() = 0;
  // Declares the body's length in bytes; a negative length takes the
  // declaration back. Only before the status is written.
  virtual void SetContentLength(int64_t length) = 0;
  virtual void WriteHeader(int status) = 0;
  // False once nothing more of the body will reach the client: it has gone,
  // or the request was HEAD and the length is settled. Later writes are
  // dropped. An empty write sends nothing and tells whether more is wanted,
  // before a body is read to be written.
  virtual bool Write(std::string_view data) = 0;
  // Counts `bytes` that the answer holds in memory until it is done: the
  // copies a handler makes of the request's path, query or fields, which
  // may come to several times their size. False when there is no room for
  // them; the handler then returns at once, and the request is refused as
  // too large with nothing of its answer sent. Only before the status is
  // written.
  virtual bool Hold(size_t) { return true; }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

#endif  // ZORV_HTTP_HANDLER_H_
