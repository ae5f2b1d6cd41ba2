#include "http/timed_socket.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

using Clock = TimedSocket::Clock;
using std::chrono::milliseconds;

int MillisecondsUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<milliseconds>(t - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

}  // namespace

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket& socket, milliseconds write_timeout,
                         Progress* progress)
    : socket_(socket), write_timeout_(write_timeout), progress_(progress) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void TimedSocket::Stamp(size_t read) {
  if (!progress_) return;
  progress_->last = Clock::now().time_since_epoch().count();
  if (read > 0) progress_->read += read;
}

bool TimedSocket::WaitReadable(boost::system::error_code& ec) {
  long long handle = static_cast<long long>(socket_.native_handle());
  int timeout_ms = deadline_ ? MillisecondsUntil(*deadline_) : -1;
  if (timeout_ms != 0 && platform::WaitSocket(handle, platform::SocketWait::kRead, timeout_ms)) {
    ec = {};
    return true;
  }
  ec = boost::asio::error::timed_out;
  return false;
}

bool TimedSocket::WaitWritable(boost::system::error_code& ec) {
  long long handle = static_cast<long long>(socket_.native_handle());
  // How often the send queue is looked at while the socket stays full.
  const milliseconds look = std::clamp(write_timeout_ / 8, milliseconds(10), milliseconds(1000));
  Clock::time_point deadline = Clock::now() + write_timeout_;
  std::optional<uint64_t> mark = platform::SendQueueMark(handle);
  for (;;) {
    int wait_ms = std::min(MillisecondsUntil(deadline), static_cast<int>(look.count()));
    if (wait_ms > 0 && platform::WaitSocket(handle, platform::SocketWait::kWrite, wait_ms)) {
      ec = {};
      return true;
    }
    std::optional<uint64_t> now = platform::SendQueueMark(handle);
    if (now && mark && *now != *mark) {
      mark = now;
      deadline = Clock::now() + write_timeout_;
      Stamp();
    }
    if (Clock::now() >= deadline) {
      ec = boost::asio::error::timed_out;
      return false;
    }
  }
}
