#include "http/timed_socket.h"

#include <algorithm>
#include <thread>

#include "platform/platform.h"

namespace {

using Clock = TimedSocket::Clock;
using std::chrono::milliseconds;

// The pauses before a refused send is tried again: short at first, since
// the system may soon have memory again, and never so long that a client
// waits noticeably once it has.
constexpr milliseconds kFirstBackoff{1};
constexpr milliseconds kLongestBackoff{500};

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

bool TimedSocket::Refused(boost::system::error_code& ec) const {
  bool (*refuse)(long long) = refuse_send.load(std::memory_order_relaxed);
  if (!refuse || !refuse(static_cast<long long>(socket_.native_handle()))) return false;
  ec = boost::asio::error::would_block;
  return true;
}

void TimedSocket::Wrote(size_t n) {
  written_ += n;
  if (progress_) progress_->written += n;
  stall_.reset();
  called_writable_ = false;
  backoff_ = milliseconds(0);
}

std::optional<uint64_t> TimedSocket::Taken() const {
  return platform::BytesTaken(static_cast<long long>(socket_.native_handle()), written_);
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
  // How often what the peer took is looked at while the socket stays full.
  const milliseconds look = std::clamp(write_timeout_ / 8, milliseconds(10), milliseconds(1000));
  // What the peer has taken so far is read at the top of the loop.
  if (!stall_) stall_ = Stall{Clock::now(), std::nullopt};
  if (called_writable_) {
    backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLongestBackoff);
    retry_at_ = Clock::now() + backoff_;
  }
  called_writable_ = false;
  for (;;) {
    std::optional<uint64_t> taken = Taken();
    if (taken && taken != stall_->taken) stall_ = Stall{Clock::now(), taken};
    const Clock::time_point deadline = stall_->since + write_timeout_;
    const int left = MillisecondsUntil(deadline);
    if (left == 0) {
      ec = boost::asio::error::timed_out;
      return false;
    }
    const int wait_ms = std::min(left, static_cast<int>(look.count()));
    const int pause_ms = std::min(wait_ms, MillisecondsUntil(retry_at_));
    if (pause_ms > 0) {
      std::this_thread::sleep_for(milliseconds(pause_ms));
      continue;
    }
    if (platform::WaitSocket(handle, platform::SocketWait::kWrite, wait_ms)) {
      called_writable_ = true;
      ec = {};
      return true;
    }
  }
}
