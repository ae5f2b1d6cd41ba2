// The response of one request on one connection: the server's side of
// ResponseWriter, which decides the framing of what the handler writes.
#ifndef ZORV_HTTP_RESPONSE_H_
#define ZORV_HTTP_RESPONSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/request_memory.h"
#include "http/timed_socket.h"

// The reason phrase of a status code, or "" for codes without one.
std::string_view StatusText(int status);

// A body of at most this many bytes, written by a handler that declared no
// length, is held back until the handler returns so that it can go out with a
// Content-Length; a longer one is sent as it comes.
constexpr size_t kBodyBufferSize = 2048;

// What an answer must know of the request it answers.
struct ReplyTo {
  int version = 11;               // 10 or 11
  bool head = false;              // HEAD: the body is counted, never sent
  bool wants_close = false;       // the request said "Connection: close"
  bool wants_keep_alive = false;  // an HTTP/1.0 request asked to stay open

  static ReplyTo For(const Request& r);
  // For a request that could not be read: HTTP/1.1, and the connection ends.
  // `head` says its method was read and is HEAD.
  static ReplyTo Refusal(bool head = false);
};

class Response final : public ResponseWriter {
 public:
  // What the answer holds (the handler's copies, the formatted head) is
  // counted in `memory` until the answer is done; without it, nothing is
  // counted, as for the server's own refusals.
  Response(TimedSocket& socket, ReplyTo to, RequestMemory* memory = nullptr);
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;
  ~Response() override;

  Headers& header() override { return headers_; }
  void SetContentLength(int64_t length) override;
  void WriteHeader(int status) override;
  bool Write(std::string_view data) override;
  bool Hold(size_t bytes) override;

  // The request's body was not read to its end, so what follows on the
  // connection is not the next request: the answer says it closes.
  void CloseAfterReply() { body_left_ = true; }
  // Sends whatever is still held back and ends the body. Called once the
  // handler has returned.
  void Finish();
  // Whether the connection must close now that the answer is complete.
  bool MustClose() const;
  // Whether the answer could not be held: nothing of it has been sent, and
  // the request is to be refused as too large.
  bool TooLarge() const { return too_large_; }

 private:
  // How the body is delimited and whether the connection ends after it.
  struct Framing {
    int64_t length = -1;  // the Content-Length sent, or none
    bool chunked = false;
    bool close = false;
    // The Connection header the server sends in place of the handler's.
    std::string_view connection;
    bool handler_connection_dropped = false;
  };

  // Decides the framing, once, as the head goes out. `complete` says the
  // handler has returned, so whatever it wrote is the whole body.
  Framing DecideFraming(bool complete) const;
  // The most bytes FormatHead makes of the headers as they stand.
  size_t HeadBound() const;
  // The status line and header block for `framing`.
  std::string FormatHead(const Framing& framing) const;
  // Decides the framing and sends the head with `a` and `b` as body bytes.
  bool SendHead(bool complete, std::string_view a, std::string_view b);
  // Sends `head`, then `a` and `b` as body bytes, in one gathered write.
  bool Send(std::string_view head, std::string_view a, std::string_view b);

  TimedSocket& socket_;
  const ReplyTo to_;
  RequestMemory* const memory_;
  size_t holding_ = 0;  // bytes counted in `memory_`

  Headers headers_;  // as the handler builds them, until the status is written
  Headers sent_;     // taken from them when the status was written
  int status_ = 0;
  int64_t length_ = -1;             // the length the handler declared, or none
  int64_t written_ = 0;             // body bytes the handler wrote, sent or not
  std::string held_;                // body held back while it may still fit
  std::optional<Framing> framing_;  // decided once the head has gone out
  bool body_left_ = false;
  bool failed_ = false;     // a write to the client failed
  bool too_large_ = false;  // the answer could not be held
};

#endif  // ZORV_HTTP_RESPONSE_H_
