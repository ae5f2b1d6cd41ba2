// A connected socket whose reads stop at a deadline and whose writes stop
// when the peer takes nothing for a while, so that a client that sends or
// reads too slowly cannot hold its connection for ever. It also stamps the
// moment of each bit of progress, for choosing which connections to close
// when the server runs short.
#ifndef ZORV_HTTP_TIMED_SOCKET_H_
#define ZORV_HTTP_TIMED_SOCKET_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>

class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  // Where progress is stamped: a byte read, or some of what was written
  // taken by the peer.
  struct Progress {
    std::atomic<Clock::rep> last{0};  // the moment of the last progress
    std::atomic<uint64_t> read{0};    // bytes read, in all
  };

  // Puts `socket` into non-blocking mode; the waiting is done here. An
  // answer is abandoned once the peer has taken none of it for
  // `write_timeout`. `progress` may be null.
  TimedSocket(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds write_timeout,
              Progress* progress = nullptr);

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // Reads fail with timed_out from `deadline` on; without one they wait as
  // long as it takes.
  void set_read_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }

  template <class Buffers>
  size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block) {
        if (n > 0) Stamp(n);
        return n;
      }
      if (!WaitReadable(ec)) return 0;
    }
  }

  // Fails with timed_out when the peer has taken nothing for the write
  // time-out.
  template <class Buffers>
  size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block) {
        if (n > 0) Stamp();
        return n;
      }
      if (!WaitWritable(ec)) return 0;
    }
  }

  // The forms that throw, which Asio's and Beast's concepts ask for.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // Each waits until the socket is ready; false, with `ec` set to timed_out,
  // when the time is up.
  bool WaitReadable(boost::system::error_code& ec);
  // The time runs from the last moment the peer took some of what was
  // written: a send buffer of megabytes drains long before the system calls
  // the socket writable again, and a slow but steady reader is no stalled one.
  bool WaitWritable(boost::system::error_code& ec);
  // Progress now, with `read` more bytes read.
  void Stamp(size_t read = 0);

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds write_timeout_;
  Progress* progress_;
  std::optional<Clock::time_point> deadline_;
};

#endif  // ZORV_HTTP_TIMED_SOCKET_H_
