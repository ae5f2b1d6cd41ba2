// The listener: one dual-stack socket, accepting as long as the process's
// descriptors allow and making room when they run short.
#include "http/server.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "http/connection.h"
#include "http/live_connections.h"
#include "log.h"
#include "platform/platform.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// A connection's thread needs a few tens of KiB of stack, however deep a
// request takes it (18 KiB measured); stacks this small are reused as
// threads come and go, where the system's default of megabytes would be
// unmapped each time. Under ThreadSanitizer the stack also holds the
// runtime's thread state (767 KiB with GCC's), which the C library places
// in the thread's stack as thread-local storage; AddressSanitizer's larger
// frames (27.5 KiB measured) get twice the room.
#if defined(__has_feature)
#define ZORV_HAS_FEATURE(x) __has_feature(x)
#else
#define ZORV_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || ZORV_HAS_FEATURE(thread_sanitizer)
constexpr size_t kConnectionStack = (256 + 768) << 10;
#elif defined(__SANITIZE_ADDRESS__) || ZORV_HAS_FEATURE(address_sanitizer)
constexpr size_t kConnectionStack = 512 << 10;
#else
constexpr size_t kConnectionStack = 256 << 10;
#endif
// Keep-alive probes find peers that vanished without closing.
constexpr int kKeepAliveSeconds = 180;
// How long accepting waits for the connections it closed to make room to
// be gone.
constexpr auto kRoomWait = std::chrono::seconds(1);
// How long accepting waits, when no connection can be closed to make room,
// before it looks again.
constexpr auto kNoRoomWait = std::chrono::milliseconds(100);
// How long accepting at capacity looks for a client waiting to be accepted
// before it looks at the connections again.
constexpr auto kClientLook = std::chrono::milliseconds(100);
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

// Serves `conn` on a thread of its own. The error, with `conn` still held,
// when no thread can be had.
Error StartConnection(std::unique_ptr<Connection>& conn,
                      const std::shared_ptr<ServerState>& server) {
  Connection* raw = conn.get();
  Error err = platform::StartThread(
      kConnectionStack, [raw, server] { RunConnection(std::unique_ptr<Connection>(raw), server); });
  if (!err) conn.release();
  return err;
}

// How many connections the process's descriptors allow: each takes its
// socket and what its handler may hold, and the reserve stays free. Never
// more than the memory bound allows.
size_t ConnectionCapacity(const ServerOptions& options) {
  const size_t most = std::max<size_t>(1, options.max_connections);
  std::optional<size_t> limit = platform::DescriptorLimit();
  if (!limit) return most;
  size_t taken = platform::OpenDescriptors() + options.reserve;
  if (*limit <= taken) return 1;
  return std::clamp<size_t>((*limit - taken) / (1 + options.handler_descriptors), 1, most);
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
    auto server = std::make_shared<ServerState>(std::move(handler), options_);
    std::chrono::milliseconds pause{0};
    for (;;) {
      // At capacity nothing more is accepted; once a client waits in the
      // listen queue, room is made for it.
      if (server->live.size() >= capacity_) {
        if (ClientWaits() && server->live.size() >= capacity_ && !MakeRoom(*server))
          server->live.WaitForEnded(server->live.ended() + 1, kNoRoomWait);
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
      Error started = StartConnection(conn, server);
      if (started && MakeRoom(*server)) {
        // A thread that has given up its connection still takes a moment
        // to be gone.
        auto until = Clock::now() + kRoomWait;
        while ((started = StartConnection(conn, server)) && Clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A connection that still has no thread is closed unanswered, never
      // left waiting.
      if (conn) {
        LogLine("http: no thread for a connection: " + started.text + "; closing it");
        EndConnection(std::move(conn), *server);
      }
    }
  }

 private:
  // Whether a client waits to be accepted; looks for one for a moment.
  bool ClientWaits() const {
    return platform::WaitSocket(static_cast<long long>(acceptor_->native_handle()),
                                platform::SocketWait::kRead, kClientLook.count());
  }

  // Closes the connections that give least and waits, briefly, for their
  // descriptors and threads to be given back. False when none could be
  // closed.
  bool MakeRoom(ServerState& server) const {
    uint64_t ended = server.live.ended();
    size_t closed = server.live.Reclaim(options_.room);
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
