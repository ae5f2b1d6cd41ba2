#include "http/connection.h"

#include <chrono>
#include <exception>
#include <limits>
#include <string>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "http/error_response.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/timed_socket.h"
#include "http/trim.h"
#include "log.h"
#include "platform/platform.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// How long a connection that is being closed with unread input keeps
// reading. Closing a socket with unread data makes the system reset the
// connection, and a reset can destroy the answer before the client reads it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// A read buffer past this size was grown for one large request; it is given
// back once that request has been read.
constexpr size_t kSmallBuffer = 64 << 10;
// At most this many connections, as a browser or two keep open, and the
// server counts as quiet.
constexpr size_t kQuietConnections = 16;

// Shuts the sending side, then reads and drops what the client still sends
// until it closes or the linger time is up. The socket is closed by its
// owner.
void CloseGracefully(TimedSocket& socket) {
  error_code ec;
  socket.socket().shutdown(tcp::socket::shutdown_send, ec);
  socket.set_read_deadline(Clock::now() + kLingerTime);
  char sink[16384];
  while (!ec) socket.read_some(asio::buffer(sink), ec);
}

// Answers a request that never reaches a handler, and ends the connection.
// A refusal of HEAD carries the status and headers alone, as any answer to
// HEAD does.
void Refuse(TimedSocket& socket, bool head, int status, std::string_view detail = {}) {
  Response w(socket, ReplyTo::Refusal(head));
  std::string message = std::to_string(status) + " " + std::string(StatusText(status));
  if (!detail.empty()) message += ": " + std::string(detail);
  ErrorResponse(w, status, message);
  w.Finish();
  CloseGracefully(socket);
}

// Waits, as long as it takes, for the first byte of the connection's next
// request. Meanwhile the server may shut the connection down to make room;
// the read that follows then finds its end.
void AwaitNextRequest(TimedSocket& socket, LiveConnections::Entry& entry) {
  entry.Enter(LiveConnections::Phase::kWaiting);
  platform::WaitSocket(static_cast<long long>(socket.socket().native_handle()),
                       platform::SocketWait::kRead, -1);
  entry.Enter(LiveConnections::Phase::kRequest);
}

// A read buffer grown past the connection's allowance for one large request
// is given back once the request has been read, so that a connection that
// answers or waits afterwards holds nothing of the shared budget. True when
// it was large enough to be worth giving back to the system.
bool ShrinkIfLarge(ReadBuffer& buf, size_t allowance) {
  const bool large = buf.capacity() > kSmallBuffer;
  if (buf.capacity() > allowance) buf.shrink_to_fit();
  return large;
}

// Serves the requests of one connection, one after another, until either
// side ends it or the client takes too long. True when one of its requests
// was large enough to grow the read buffer.
bool ServeConnection(TimedSocket& socket, ServerState& server, LiveConnections::Entry& entry,
                     Clock::time_point accepted) {
  const Handler& handler = server.handler;
  const ConnectionTimeouts& timeouts = server.options.timeouts;
  RequestMemory memory(server.budget, server.options.request_allowance);
  ReadBuffer buf(kMaxBufferBytes, RequestAllocator<char>(memory));
  bool large = false;
  for (bool first = true;; first = false) {
    if (!first && buf.size() == 0) AwaitNextRequest(socket, entry);
    socket.set_read_deadline((first ? accepted : Clock::now()) + timeouts.header);
    Request req;
    RequestParser p(req, memory);
    p.header_limit(kMaxHeaderBytes);
    // Bodies are dropped against limits of our own.
    p.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    http::read_header(socket, buf, p, ec);
    large |= buf.capacity() > kSmallBuffer;
    // Once the request line has been read, the method is the parser's;
    // before, it is what the bytes begin with.
    const bool head = p.method_read() ? req.method == "HEAD" : BeginsWithHead(buf);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      Refuse(socket, head, 431);
      return large;
    }
    if (ec == asio::error::timed_out) return large;
    if (ec == http::error::bad_version && IsVersionLine(buf)) {
      Refuse(socket, head, 505, "unsupported protocol version");
      return large;
    }
    if (IsSyntaxError(ec)) {
      Refuse(socket, head, 400);
      return large;
    }
    if (ec) return large;  // the client went away

    bool continue_awaited = false;
    if (auto refusal = CompleteRequest(p, req, continue_awaited)) {
      Refuse(socket, head, refusal->status, refusal->detail);
      return large;
    }

    BodyFate body;
    if (continue_awaited) {
      // No handler wants the body: answer at once and leave it unsent.
      body = BodyFate::kLeft;
    } else {
      bool options_star = req.method == "OPTIONS" && req.target == "*";
      body = DropBody(socket, buf, p, options_star ? kMaxDroppedOptionsBody : kMaxDroppedBody);
    }
    if (body == BodyFate::kGone) return large;
    const char* refused = body == BodyFate::kBroken        ? "malformed chunked encoding"
                          : body == BodyFate::kLineTooLong ? "chunk line too long"
                                                           : nullptr;
    if (refused || body == BodyFate::kTrailerTooLarge || body == BodyFate::kNoRoom) {
      Refuse(socket, head, refused ? 400 : 431, refused ? refused : "");
      return large;
    }
    socket.set_read_deadline(std::nullopt);
    large |= ShrinkIfLarge(buf, server.options.request_allowance);

    entry.Enter(LiveConnections::Phase::kAnswer);
    Response w(socket, ReplyTo::For(req), &memory);
    if (body == BodyFate::kLeft) w.CloseAfterReply();
    handler(w, req);
    w.Finish();
    // What the answer would hold found no room; nothing of it was sent.
    if (w.TooLarge()) {
      Refuse(socket, head, 431);
      return large;
    }
    entry.Enter(LiveConnections::Phase::kRequest);
    if (w.MustClose()) {
      if (body == BodyFate::kLeft) CloseGracefully(socket);
      return large;
    }
  }
}

}  // namespace

void EndConnection(std::unique_ptr<Connection> conn, ServerState& server) {
  server.live.Remove(conn->entry);
  conn.reset();
  server.live.Ended();
}

void RunConnection(std::unique_ptr<Connection> conn, std::shared_ptr<ServerState> server) {
  bool large = false;
  try {
    TimedSocket socket(conn->socket, server->options.timeouts.send, &conn->entry.progress);
    large = ServeConnection(socket, *server, conn->entry, conn->accepted);
  } catch (const std::exception& e) {
    // The connection is dropped; the server goes on.
    LogLine(std::string("http: error serving a connection: ") + e.what());
  }
  EndConnection(std::move(conn), *server);
  if (large) server->grown = true;
  // Giving memory back locks the allocator's pools while it walks them,
  // which under load stalls every connection; it waits until the server is
  // quiet.
  const size_t live = server->live.size();
  if (live <= kQuietConnections && (server->grown.exchange(false) || live == 0)) TrimMemorySoon();
}

void ServeSocket(long long handle, const Handler& handler, ConnectionTimeouts timeouts) {
  auto conn = std::make_unique<Connection>(std::make_shared<asio::io_context>());
  error_code ec;
  conn->socket.assign(tcp::v6(), static_cast<tcp::socket::native_handle_type>(handle), ec);
  if (ec) return;
  ServerOptions options;
  options.timeouts = timeouts;
  auto server = std::make_shared<ServerState>(handler, options);
  server->live.Add(conn->entry, handle);
  RunConnection(std::move(conn), server);
}
