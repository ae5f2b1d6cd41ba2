// A server on an ephemeral loopback port and a raw HTTP/1.x client for it,
// so that tests see exactly the bytes a client would.
#ifndef ZORV_TESTS_LOOPBACK_H_
#define ZORV_TESTS_LOOPBACK_H_

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/handler.h"
#include "http/server.h"

// Starts serving `handler` on a port of the system's choosing. The server
// runs until the test process ends.
inline uint16_t StartServer(Handler handler, ServerOptions options) {
  Result<std::unique_ptr<Listener>> l = Listener::Listen(0, options);
  EXPECT_TRUE(l.ok()) << l.err.text;
  if (!l.ok()) return 0;
  uint16_t port = l.value->port();
  std::thread([listener = std::move(l.value), handler = std::move(handler)]() mutable {
    listener->Serve(std::move(handler));
  }).detach();
  return port;
}
inline uint16_t StartServer(Handler handler, ConnectionTimeouts timeouts = {}) {
  ServerOptions options;
  options.timeouts = timeouts;
  return StartServer(std::move(handler), options);
}

inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

struct Answer {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // decoded when chunked
  bool chunked = false;
  bool complete = false;  // a whole response was read

  std::optional<std::string> Get(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (SameName(n, name)) return v;
    }
    return std::nullopt;
  }
  std::string GetOr(std::string_view name) const { return Get(name).value_or("<none>"); }
  int Count(std::string_view name) const {
    int n = 0;
    for (const auto& h : headers) n += SameName(h.first, name);
    return n;
  }
};

// One client connection. Reads give up after 20 s without data, so that a
// server that wrongly keeps a connection open fails the test instead of
// hanging it.
class Client {
 public:
  explicit Client(uint16_t port, bool v6 = false) : socket_(ctx_) {
    Open(v6);
    Connect(port, v6);
  }
  // A client whose socket exists but is not connected yet.
  struct Unconnected {};
  explicit Client(Unconnected) : socket_(ctx_) { Open(false); }

  void Open(bool v6) {
    socket_.open(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), ec_);
  }
  void Connect(uint16_t port, bool v6 = false) {
    namespace ip = boost::asio::ip;
    ip::address host =
        v6 ? ip::address(ip::address_v6::loopback()) : ip::address(ip::address_v4::loopback());
    socket_.connect(ip::tcp::endpoint(host, port), ec_);
  }
  bool connected() const { return !ec_; }
  // Before connecting: a receive buffer of `bytes`, so that what the server
  // sees the client take is what it reads, and no more.
  void SetReceiveBuffer(int bytes) {
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }

  bool Send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void ShutdownSend() {
    boost::system::error_code ec;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
  }

  // Reads one response. `head` says it answers a HEAD request, whose body
  // is never sent whatever the headers say.
  Answer Read(bool head = false) {
    Answer a;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return a;
    }
    std::string block = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    size_t eol = block.find("\r\n");
    a.status_line = block.substr(0, eol);
    for (size_t at = eol + 2; at < block.size();) {
      size_t next = block.find("\r\n", at);
      std::string line = block.substr(at, next - at);
      size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      a.headers.emplace_back(line.substr(0, colon), value);
      at = next + 2;
    }
    int status = std::atoi(a.status_line.c_str() + 9);
    bool no_body = head || status == 304 || status == 204 || status / 100 == 1;
    auto te = a.Get("Transfer-Encoding");
    auto cl = a.Get("Content-Length");
    if (no_body) {
      a.complete = true;
    } else if (te) {
      a.chunked = true;
      a.complete = ReadChunks(a.body);
    } else if (cl) {
      size_t n = std::stoul(*cl);
      while (buf_.size() < n) {
        if (!Fill()) return a;
      }
      a.body = buf_.substr(0, n);
      buf_.erase(0, n);
      a.complete = true;
    } else {
      while (Fill()) {
      }
      a.body = std::move(buf_);
      buf_.clear();
      a.complete = eof_;
    }
    return a;
  }

  // Whether the server has already closed the connection, with nothing more
  // to read; does not wait.
  bool ClosedNow() {
    if (!buf_.empty() || eof_) return buf_.empty() && eof_;
    pollfd p = {socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char tmp[1];
    boost::system::error_code ec;
    size_t n = socket_.read_some(boost::asio::buffer(tmp), ec);
    buf_.append(tmp, n);
    eof_ = ec.failed();
    return buf_.empty() && eof_;
  }

  // Reads and drops whatever comes until the server closes the connection;
  // false when it stops sending without closing.
  bool DrainsToEof() {
    while (Fill()) buf_.clear();
    buf_.clear();
    return eof_;
  }

  // Reads and drops up to `n` bytes as they come, whatever they are; gives
  // how many came before the server closed the connection.
  size_t Discard(size_t n) {
    size_t got = 0;
    while (got < n) {
      if (buf_.empty() && !Fill()) break;
      size_t take = std::min(n - got, buf_.size());
      buf_.erase(0, take);
      got += take;
    }
    return got;
  }

  // Whether the server closed the connection with nothing more to read.
  bool AtEof() {
    while (buf_.empty() && Fill()) {
    }
    return buf_.empty() && eof_;
  }

 private:
  bool ReadChunks(std::string& body) {
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      size_t n = std::stoul(buf_.substr(0, eol), nullptr, 16);
      buf_.erase(0, eol + 2);
      while (buf_.size() < n + 2) {
        if (!Fill()) return false;
      }
      body += buf_.substr(0, n);
      if (buf_.compare(n, 2, "\r\n") != 0) return false;
      buf_.erase(0, n + 2);
      if (n == 0) return true;
    }
  }

  bool Fill() {
    if (eof_) return false;
    pollfd p = {socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) {
      ADD_FAILURE() << "no data from the server for 20 s";
      eof_ = true;
      return false;
    }
    char tmp[65536];
    boost::system::error_code ec;
    size_t n = socket_.read_some(boost::asio::buffer(tmp), ec);
    if (ec) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, n);
    return true;
  }

  boost::asio::io_context ctx_;
  boost::asio::ip::tcp::socket socket_;
  boost::system::error_code ec_;
  std::string buf_;
  bool eof_ = false;
};

// Sends `request` on a new connection and reads one response.
inline Answer Ask(uint16_t port, std::string_view request, bool head = false) {
  Client c(port);
  EXPECT_TRUE(c.connected());
  c.Send(request);
  return c.Read(head);
}

// Runs a shell command and gives back its standard output.
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* f = popen(command.c_str(), "r");
  if (!f) return out;
  char tmp[4096];
  size_t n;
  while ((n = fread(tmp, 1, sizeof tmp, f)) > 0) out.append(tmp, n);
  pclose(f);
  return out;
}

#endif  // ZORV_TESTS_LOOPBACK_H_
