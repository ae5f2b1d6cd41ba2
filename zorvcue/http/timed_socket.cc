#include "http/timed_socket.h"

#include <algorithm>

#include "platform/platform.h"

TimedSocket::TimedSocket(boost::asio::ip::tcp::socket& socket,
                         std::chrono::milliseconds write_timeout)
    : socket_(socket), write_timeout_(write_timeout) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

bool TimedSocket::Wait(bool write, boost::system::error_code& ec) {
  long long handle = static_cast<long long>(socket_.native_handle());
  int timeout_ms = -1;
  if (write) {
    timeout_ms = static_cast<int>(write_timeout_.count());
  } else if (deadline_) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
  }
  auto what = write ? platform::SocketWait::kWrite : platform::SocketWait::kRead;
  if (timeout_ms != 0 && platform::WaitSocket(handle, what, timeout_ms)) {
    ec = {};
    return true;
  }
  ec = boost::asio::error::timed_out;
  return false;
}
