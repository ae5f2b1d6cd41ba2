#include "http/idle_connections.h"

#include <algorithm>

#include "platform/platform.h"

void IdleConnections::Enter(Place& place, long long handle) {
  std::lock_guard<std::mutex> lock(mu_);
  place.handle = handle;
  place.queued = true;
  place.at = queue_.insert(queue_.end(), &place);
}

bool IdleConnections::Leave(Place& place) {
  std::lock_guard<std::mutex> lock(mu_);
  if (place.queued) queue_.erase(place.at);
  place.queued = false;
  return !place.closed;
}

size_t IdleConnections::Reclaim() {
  std::lock_guard<std::mutex> lock(mu_);
  size_t count = std::clamp<size_t>(queue_.size() / 8, 1, 32);
  size_t done = 0;
  for (auto it = queue_.begin(); done < count && it != queue_.end();) {
    Place* place = *it;
    // A byte of the next request (or the peer's end) has come, and its owner
    // is about to take it: that connection waits no more.
    if (platform::WaitSocket(place->handle, platform::SocketWait::kRead, 0)) {
      ++it;
      continue;
    }
    it = queue_.erase(it);
    place->queued = false;
    place->closed = true;
    // Under the lock, so the owner cannot have closed the socket (and the
    // system handed its number to another) before this call.
    platform::ShutdownSocket(place->handle);
    ++done;
  }
  return done;
}

void IdleConnections::Ended() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++ended_;
  }
  ended_cv_.notify_all();
}

uint64_t IdleConnections::ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void IdleConnections::WaitForEnded(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_cv_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}
