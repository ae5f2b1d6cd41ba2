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
  // What has crossed the socket, counted for those who judge the
  // connection from another thread.
  struct Progress {
    std::atomic<uint64_t> read{0};     // bytes read, in all
    std::atomic<uint64_t> written{0};  // bytes the system accepted, in all
  };

  // Puts `socket` into non-blocking mode; the waiting is done here. Writes
  // fail once the peer has taken nothing for `write_timeout`, counted across
  // calls. `progress` may be null.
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
        if (n > 0 && progress_) progress_->read += n;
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
      size_t n = Refused(ec) ? 0 : socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block) {
        if (n > 0) Wrote(n);
        return n;
      }
      if (!WaitWritable(ec)) return 0;
    }
  }

  // Called before each send with the socket's native handle; true refuses
  // the send as a system short of memory does, the socket still called
  // writable. Lets tests show what no loopback connection does on demand;
  // null in the launcher.
  static inline std::atomic<bool (*)(long long handle)> refuse_send{nullptr};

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
  // written, across calls: a send buffer of megabytes drains long before
  // the system calls the socket writable again, and a slow but steady
  // reader is no stalled one. A send refused although the socket was called
  // writable (the system short of memory for it) is tried again only after
  // a pause that grows while it lasts.
  bool WaitWritable(boost::system::error_code& ec);
  // Whether `refuse_send` refuses this send; if so, `ec` says so as the
  // system would.
  bool Refused(boost::system::error_code& ec) const;
  // The system accepted `n` bytes: the socket is moving again.
  void Wrote(size_t n);
  // What the peer has taken of all that was written, if the system tells.
  std::optional<uint64_t> Taken() const;

  // Since sends began to be refused, the last moment the peer was seen to
  // take something, and what it had taken by then.
  struct Stall {
    Clock::time_point since;
    std::optional<uint64_t> taken;
  };

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds write_timeout_;
  Progress* progress_;
  std::optional<Clock::time_point> deadline_;
  uint64_t written_ = 0;
  std::optional<Stall> stall_;  // none while sends are accepted
  // The last wait ended with the socket called writable, so a refusal now
  // is the system's, not a full buffer's.
  bool called_writable_ = false;
  std::chrono::milliseconds backoff_{0};
  Clock::time_point retry_at_{};
};

#endif  // ZORV_HTTP_TIMED_SOCKET_H_
