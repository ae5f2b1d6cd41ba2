// The response of one request on one connection: the server's side of
// ResponseWriter, which decides the framing of what the handler writes.
#ifndef ZORV_HTTP_RESPONSE_H_
#define ZORV_HTTP_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/timed_socket.h"

// The reason phrase of a status code, or "" for codes without one.
std::string_view StatusText(int status);

// A body of at most this many bytes, written by a handler that declared no
// length, is held back until the handler returns so that it can go out with a
// Content-Length; a longer one is sent as it comes.
constexpr size_t kBodyBufferSize = 2048;

class Response final : public ResponseWriter {
 public:
  Response(TimedSocket& socket, const Request& req);

  Headers& header() override { return headers_; }
  void WriteHeader(int status) override;
  bool Write(std::string_view data) override;

  // The request's body was not read to its end, so what follows on the
  // connection is not the next request: the answer says it closes.
  void CloseAfterReply() { close_after_ = true; }
  // Sends whatever is still held back and ends the body. Called once the
  // handler has returned.
  void Finish();
  // Whether the connection must close once this response is complete.
  bool MustClose() const;

 private:
  std::string Head(bool final_write);
  bool Send(std::string_view head, std::string_view a, std::string_view b);

  TimedSocket& socket_;
  const Request& req_;
  const bool is_head_;
  const bool wants_close_;          // the request said "Connection: close"
  const bool wants_10_keep_alive_;  // an HTTP/1.0 request asked to stay open

  Headers headers_;  // as the handler builds them
  Headers sent_;     // as they stood when the status was written
  int status_ = 0;
  int64_t declared_length_ = -1;  // from the handler's Content-Length
  int64_t written_ = 0;           // body bytes the handler wrote, sent or not
  std::string held_;              // body held back while it may still fit
  bool head_sent_ = false;
  bool chunking_ = false;
  bool close_after_ = false;
  bool failed_ = false;  // a write to the client failed
};

#endif  // ZORV_HTTP_RESPONSE_H_
