// The listener and the connection loop: one blocking thread per connection,
// requests read with Beast's parser, answers framed by Response.
#include "http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "base/text.h"
#include "http/error_response.h"
#include "http/headers.h"
#include "http/live_connections.h"
#include "http/request_parser.h"
#include "http/response.h"
#include "http/timed_socket.h"
#include "http/trim.h"
#include "http/url_escape.h"
#include "log.h"
#include "platform/platform.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// The largest request line plus header block accepted, as most servers
// allow; a larger one is answered 431.
constexpr uint32_t kMaxHeaderBytes = 1 << 20;
// What a connection's read buffer may hold. The parser needs a whole header
// block in it, and as whole a chunk-size line or trailer section of a
// chunked body; the margin lets it see the header bound crossed before the
// buffer is full.
constexpr size_t kMaxBufferBytes = kMaxHeaderBytes + (64 << 10);
// Handlers never read request bodies. Up to this much of one is read and
// dropped so that the connection can carry the next request; past it the
// connection is closed after the answer.
constexpr uint64_t kMaxDroppedBody = 256 << 10;
// A body sent with OPTIONS * has no meaning yet; less of it is worth reading.
constexpr uint64_t kMaxDroppedOptionsBody = 4 << 10;
// How long a connection that is being closed with unread input keeps
// reading. Closing a socket with unread data makes the system reset the
// connection, and a reset can destroy the answer before the client reads it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Keep-alive probes find peers that vanished without closing.
constexpr int kKeepAliveSeconds = 180;
// How long accepting waits for the connections it closed to make room to
// be gone.
constexpr auto kRoomWait = std::chrono::seconds(1);
// How long accepting waits, when no connection can be closed to make room,
// before it looks again.
constexpr auto kNoRoomWait = std::chrono::milliseconds(100);
// A read buffer past this size was grown for one large request; it is given
// back once that request has been read.
constexpr size_t kSmallBuffer = 64 << 10;
// At most this many connections, as a browser or two keep open, and the
// server counts as quiet.
constexpr size_t kQuietConnections = 16;

// Errors of the request's syntax, as opposed to the connection ending.
bool IsSyntaxError(const error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer;
}

bool IsOutOfDescriptors(const error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system;
}

// Failures to accept that concern one connection or a passing shortage of
// resources; accepting can go on after a pause. Anything else (a closed or
// broken listening socket) ends serving.
bool IsTemporaryAcceptError(const error_code& ec) {
  namespace errc = boost::system::errc;
  for (errc::errc_t e :
       {errc::too_many_files_open, errc::too_many_files_open_in_system, errc::no_buffer_space,
        errc::not_enough_memory, errc::connection_aborted, errc::connection_reset,
        errc::interrupted, errc::resource_unavailable_try_again, errc::operation_would_block,
        errc::timed_out, errc::protocol_error, errc::operation_not_permitted, errc::network_down,
        errc::network_unreachable, errc::host_unreachable, errc::no_protocol_option,
        errc::operation_not_supported}) {
    if (ec == e) return true;
  }
  return false;
}

std::string ErrorText(const error_code& ec) {
  if (ec.category() == boost::system::system_category())
    return platform::SocketErrorText(ec.value());
  return ec.message();
}

// "5ms", "640ms", "1s".
std::string PauseText(std::chrono::milliseconds pause) {
  if (pause.count() % 1000 == 0) return std::to_string(pause.count() / 1000) + "s";
  return std::to_string(pause.count()) + "ms";
}

// Whether the first line read is a request line of some version other than
// HTTP/1.0 and HTTP/1.1, which the parser refuses: "HTTP/" digit "." digit
// at its end.
bool IsVersionLine(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.data().size());
  size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos || eol < 9) return false;
  std::string_view v = data.substr(eol - 9, 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.starts_with(" HTTP/") && digit(v[6]) && v[7] == '.' && digit(v[8]);
}

// Splits a request target into its path as sent and its raw query. The
// authority form of CONNECT has no path; the absolute form's path is what
// follows its authority. False for a target of no known form.
bool SplitTarget(std::string_view method, std::string_view target, std::string& raw_path,
                 std::string& query) {
  raw_path.clear();
  query.clear();
  if (target == "*") {
    raw_path = "*";
    return true;
  }
  if (target.empty()) return false;
  if (target[0] != '/' && method == "CONNECT") return true;
  std::string_view rest = target;
  if (target[0] != '/') {
    size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
      char c = target[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return false;
    }
    rest = target.substr(colon + 1);
  }
  size_t mark = rest.find('?');
  if (mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (target[0] != '/') {
    // After the scheme: "//" and an authority, then the path; without "//"
    // the rest is opaque and there is no path.
    if (!rest.starts_with("//")) return true;
    size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  raw_path = rest;
  return true;
}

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

// Whether the unparsed bytes of `buf` begin with the method HEAD, as the
// request line of a request not yet parsed would.
bool BeginsWithHead(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.data().size());
  return data.starts_with("HEAD ");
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

enum class BodyFate {
  kRead,             // read to its end (or there was none)
  kLeft,             // some or all of it is still on the connection
  kBroken,           // its chunked framing is malformed
  kLineTooLong,      // a chunk-size line does not fit the read buffer
  kTrailerTooLarge,  // nor does the trailer section, or one trailer field
  kGone,             // the connection failed while reading it
};

// Whether the unparsed bytes of a chunked body begin with its last chunk,
// so that what follows is the trailer section: an optional line end, one
// or more "0" and a whole line.
bool InTrailer(const boost::beast::flat_buffer& buf) {
  std::string_view data(static_cast<const char*>(buf.data().data()), buf.data().size());
  if (data.starts_with("\r\n")) data.remove_prefix(2);
  size_t zeros = data.find_first_not_of('0');
  return zeros != 0 && zeros != std::string_view::npos &&
         data.find("\r\n", zeros) != std::string_view::npos;
}

BodyFate DropBody(TimedSocket& socket, boost::beast::flat_buffer& buf, RequestParser& p,
                  uint64_t limit) {
  if (p.is_done()) return BodyFate::kRead;
  if (auto n = p.content_length(); n && *n > limit) return BodyFate::kLeft;
  while (!p.is_done()) {
    error_code ec;
    http::read_some(socket, buf, p, ec);
    if (ec == http::error::buffer_overflow)
      return InTrailer(buf) ? BodyFate::kTrailerTooLarge : BodyFate::kLineTooLong;
    // Too many trailer fields, or one too long.
    if (ec == http::error::header_limit) return BodyFate::kTrailerTooLarge;
    // A body that takes too long is left unread; the answer still goes out.
    if (ec == asio::error::timed_out) return BodyFate::kLeft;
    if (ec) return IsSyntaxError(ec) ? BodyFate::kBroken : BodyFate::kGone;
    if (p.dropped() > limit) return BodyFate::kLeft;
  }
  return BodyFate::kRead;
}

struct Refusal {
  int status = 0;
  const char* detail = "";
};

// Completes the request that the parser has filled from a request header,
// or tells why it cannot be served. `continue_awaited` tells that the client
// holds its body back until told to send it.
std::optional<Refusal> CompleteRequest(const RequestParser& p, Request& req,
                                       bool& continue_awaited) {
  int hosts = 0, codings = 0;
  std::string_view coding, expect;
  for (const auto& [name, value] : req.headers.fields()) {
    if (EqualsIgnoringCase(name, "Host")) ++hosts;
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) ++codings, coding = TrimBlanks(value);
    if (EqualsIgnoringCase(name, "Expect")) expect = TrimBlanks(value);
  }
  if (hosts > 1) return Refusal{400, "too many Host headers"};
  if (hosts == 0 && req.version >= 11) return Refusal{400, "missing required Host header"};
  // HTTP/1.0 has no transfer codings; a message that names one cannot be
  // framed safely.
  if (codings > 0 && req.version < 11) return Refusal{400, "transfer encoding in HTTP/1.0"};
  if (codings > 1 || (codings == 1 && !EqualsIgnoringCase(coding, "chunked")))
    return Refusal{501, "unsupported transfer encoding"};
  if (!SplitTarget(req.method, req.target, req.raw_path, req.query))
    return Refusal{400, "malformed request target"};
  Result<std::string> path = PercentDecodePath(req.raw_path);
  if (!path.ok()) return Refusal{400, "invalid URL escape"};
  req.path = std::move(path.value);
  bool wants_continue = !expect.empty() && HasToken(expect, "100-continue");
  if (!expect.empty() && !wants_continue) return Refusal{417};
  continue_awaited = wants_continue && req.version >= 11 && !p.is_done();
  return std::nullopt;
}

// What a connection shares with the listener that accepted it.
struct ServerState {
  Handler handler;
  ServerOptions options;
  LiveConnections live;
  // A connection grew large buffers since memory was last given back.
  std::atomic<bool> grown{false};
};

// Waits, as long as it takes, for the first byte of the connection's next
// request. Meanwhile the server may shut the connection down to make room;
// the read that follows then finds its end.
void AwaitNextRequest(TimedSocket& socket, LiveConnections::Entry& entry) {
  entry.phase = LiveConnections::Phase::kWaiting;
  platform::WaitSocket(static_cast<long long>(socket.socket().native_handle()),
                       platform::SocketWait::kRead, -1);
  entry.phase = LiveConnections::Phase::kRequest;
}

// A read buffer grown for one large request is given back once the request
// has been read, so that a connection that waits afterwards holds little.
// True when there was one.
bool ShrinkIfLarge(boost::beast::flat_buffer& buf) {
  if (buf.capacity() <= kSmallBuffer) return false;
  buf.shrink_to_fit();
  return true;
}

// Serves the requests of one connection, one after another, until either
// side ends it or the client takes too long. True when one of its requests
// was large enough to grow the read buffer.
bool ServeConnection(TimedSocket& socket, ServerState& server, LiveConnections::Entry& entry,
                     Clock::time_point accepted) {
  const Handler& handler = server.handler;
  const ConnectionTimeouts& timeouts = server.options.timeouts;
  boost::beast::flat_buffer buf(kMaxBufferBytes);
  bool large = false;
  for (bool first = true;; first = false) {
    if (!first && buf.size() == 0) AwaitNextRequest(socket, entry);
    socket.set_read_deadline((first ? accepted : Clock::now()) + timeouts.header);
    Request req;
    RequestParser p(req);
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
    if (refused || body == BodyFate::kTrailerTooLarge) {
      Refuse(socket, head, refused ? 400 : 431, refused ? refused : "");
      return large;
    }
    socket.set_read_deadline(std::nullopt);
    large |= ShrinkIfLarge(buf);

    entry.phase = LiveConnections::Phase::kAnswer;
    Response w(socket, ReplyTo::For(req));
    if (body == BodyFate::kLeft) w.CloseAfterReply();
    handler(w, req);
    w.Finish();
    entry.phase = LiveConnections::Phase::kRequest;
    if (w.MustClose()) {
      if (body == BodyFate::kLeft) CloseGracefully(socket);
      return large;
    }
  }
}

// An accepted socket together with the context it belongs to, which must
// outlive it, and its record among the live connections.
struct Connection {
  explicit Connection(std::shared_ptr<asio::io_context> c) : ctx(std::move(c)), socket(*ctx) {}
  std::shared_ptr<asio::io_context> ctx;
  tcp::socket socket;
  Clock::time_point accepted = Clock::now();
  LiveConnections::Entry entry;
};

// Closes a connection: taken off the live ones first, so that nothing shuts
// down its socket's number once the system may have handed it to another.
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

// Serves `conn` on a thread of its own. False, with `conn` still held, when
// no thread can be had.
bool StartConnection(std::unique_ptr<Connection>& conn,
                     const std::shared_ptr<ServerState>& server) {
  Connection* raw = conn.get();
  try {
    std::thread([raw, server] {
      RunConnection(std::unique_ptr<Connection>(raw), server);
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  conn.release();
  return true;
}

// How many connections the process's descriptors allow: each takes its
// socket and what its handler may hold, and the reserve stays free.
size_t ConnectionCapacity(const ServerOptions& options) {
  std::optional<size_t> limit = platform::DescriptorLimit();
  if (!limit) return std::numeric_limits<size_t>::max();
  size_t taken = platform::OpenDescriptors() + options.reserve;
  if (*limit <= taken) return 1;
  return std::max<size_t>(1, (*limit - taken) / (1 + options.handler_descriptors));
}

class TcpListener final : public Listener {
 public:
  // The descriptors are shared out as they stand now, with the listening
  // socket open.
  TcpListener(std::shared_ptr<asio::io_context> ctx, std::unique_ptr<tcp::acceptor> acceptor,
              ServerOptions options)
      : ctx_(std::move(ctx)),
        acceptor_(std::move(acceptor)),
        options_(options),
        capacity_(ConnectionCapacity(options)) {}

  uint16_t port() const override {
    error_code ec;
    return acceptor_->local_endpoint(ec).port();
  }

  Error Serve(Handler handler) override {
    auto server = std::make_shared<ServerState>();
    server->handler = std::move(handler);
    server->options = options_;
    std::chrono::milliseconds pause{0};
    for (;;) {
      // At the reserve, room is made before anything more is accepted; the
      // clients wait in the listen queue meanwhile.
      if (server->live.size() >= capacity_) {
        if (!MakeRoom(*server)) server->live.WaitForEnded(server->live.ended() + 1, kNoRoomWait);
        continue;
      }
      // Connections share the listener's context; they only make blocking
      // calls, which need no running context.
      auto conn = std::make_unique<Connection>(ctx_);
      error_code ec;
      acceptor_->accept(conn->socket, ec);
      if (ec && IsOutOfDescriptors(ec) && MakeRoom(*server)) continue;
      if (ec && IsTemporaryAcceptError(ec)) {
        pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                                   : std::min(pause * 2, std::chrono::milliseconds(1000));
        LogLine("http: Accept error: " + AcceptErrorText(ec) + "; retrying in " + PauseText(pause));
        std::this_thread::sleep_for(pause);
        continue;
      }
      if (ec) return Error::Other(AcceptErrorText(ec));
      pause = std::chrono::milliseconds(0);
      conn->accepted = Clock::now();
      auto handle = static_cast<long long>(conn->socket.native_handle());
      platform::KeepFromChildren(handle);
      platform::SetKeepAlive(handle, kKeepAliveSeconds);
      // Small writes such as a chunked body's end must not wait for the
      // peer's acknowledgement.
      conn->socket.set_option(tcp::no_delay(true), ec);
      server->live.Add(conn->entry, handle);
      if (!StartConnection(conn, server) && MakeRoom(*server)) {
        // A thread that has given up its connection still takes a moment
        // to be gone.
        auto until = Clock::now() + kRoomWait;
        while (!StartConnection(conn, server) && Clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A connection that still has no thread is closed unanswered, never
      // left waiting.
      if (conn) EndConnection(std::move(conn), *server);
    }
  }

 private:
  // Closes the connections that have gone longest without progress and
  // waits, briefly, for their descriptors and threads to be given back.
  // False when none could be closed.
  bool MakeRoom(ServerState& server) const {
    uint64_t ended = server.live.ended();
    size_t closed = server.live.Reclaim(options_.recent);
    if (closed == 0) return false;
    server.live.WaitForEnded(ended + closed, kRoomWait);
    return true;
  }

  std::string AcceptErrorText(const error_code& ec) const {
    error_code ignored;
    tcp::endpoint local = acceptor_->local_endpoint(ignored);
    std::string host = local.address().to_string();
    if (local.address().is_v6()) host = "[" + host + "]";
    return "accept tcp " + host + ":" + std::to_string(local.port()) + ": accept: " + ErrorText(ec);
  }

  std::shared_ptr<asio::io_context> ctx_;
  std::unique_ptr<tcp::acceptor> acceptor_;
  ServerOptions options_;
  size_t capacity_;  // connections at once
};

}  // namespace

void ServeSocket(long long handle, const Handler& handler, ConnectionTimeouts timeouts) {
  auto conn = std::make_unique<Connection>(std::make_shared<asio::io_context>());
  error_code ec;
  conn->socket.assign(tcp::v6(), static_cast<tcp::socket::native_handle_type>(handle), ec);
  if (ec) return;
  auto server = std::make_shared<ServerState>();
  server->handler = handler;
  server->options.timeouts = timeouts;
  server->live.Add(conn->entry, handle);
  RunConnection(std::move(conn), server);
}

Result<std::unique_ptr<Listener>> Listener::Listen(uint16_t port, ServerOptions options) {
  auto ctx = std::make_shared<asio::io_context>();
  auto acceptor = std::make_unique<tcp::acceptor>(*ctx);
  auto fail = [&](const char* call, const error_code& ec) {
    return Error::Other("listen tcp :" + std::to_string(port) + ": " + call + ": " + ErrorText(ec));
  };
  error_code ec;
  // Made here rather than by Asio's open, whose sockets a child process
  // started in the meantime could inherit.
  auto open = [&](const tcp& protocol) {
    platform::NewSocket s = platform::OpenTcpSocket(protocol.family());
    if (s.error != 0) {
      ec = error_code(s.error, boost::system::system_category());
      return;
    }
    acceptor->assign(protocol, static_cast<tcp::acceptor::native_handle_type>(s.handle), ec);
    if (ec) platform::CloseSocket(s.handle);
  };
  // One socket for IPv6 and IPv4 alike where the system maps IPv4 into
  // IPv6; IPv4 alone where it does not.
  open(tcp::v6());
  bool v6 = !ec;
  if (v6) {
    acceptor->set_option(asio::ip::v6_only(false), ec);
    if (ec) {
      acceptor->close(ec);
      v6 = false;
    }
  }
  if (!v6) {
    open(tcp::v4());
    if (ec) return fail("socket", ec);
  }
  platform::PrepareListener(static_cast<long long>(acceptor->native_handle()));
  tcp::endpoint any(v6 ? asio::ip::address(asio::ip::address_v6::any())
                       : asio::ip::address(asio::ip::address_v4::any()),
                    port);
  acceptor->bind(any, ec);
  if (ec) return fail("bind", ec);
  acceptor->listen(platform::MaxListenBacklog(), ec);
  if (ec) return fail("listen", ec);
  return std::unique_ptr<Listener>(new TcpListener(std::move(ctx), std::move(acceptor), options));
}
