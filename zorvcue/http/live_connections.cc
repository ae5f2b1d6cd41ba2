#include "http/live_connections.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/platform.h"

void LiveConnections::Add(Entry& entry, long long handle) {
  entry.handle = handle;
  entry.progress = Clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> lock(mu_);
  entry.at = entries_.insert(entries_.end(), &entry);
  entry.listed = true;
}

void LiveConnections::Remove(Entry& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entry.listed) entries_.erase(entry.at);
  entry.listed = false;
}

void LiveConnections::Ended() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++ended_;
  }
  ended_cv_.notify_all();
}

size_t LiveConnections::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

size_t LiveConnections::Reclaim(Clock::duration recent) {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<Clock::rep, Entry*>> candidates;
  for (Entry* e : entries_) {
    Clock::rep last = e->progress;
    if (e->phase == Phase::kWaiting || now - last >= recent.count())
      candidates.emplace_back(last, e);
  }
  if (candidates.empty()) return 0;
  std::sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t count = std::clamp<size_t>(candidates.size() / 8, 1, 32);
  size_t done = 0;
  for (auto& [last, e] : candidates) {
    if (done == count) break;
    // A byte of a request (or the peer's end) has come, and the owner is
    // about to take it: that is progress.
    if (e->phase != Phase::kAnswer &&
        platform::WaitSocket(e->handle, platform::SocketWait::kRead, 0)) {
      continue;
    }
    entries_.erase(e->at);
    e->listed = false;
    // Under the lock, so the owner cannot have closed the socket (and the
    // system handed its number to another) before this call.
    platform::ShutdownSocket(e->handle);
    ++done;
  }
  return done;
}

uint64_t LiveConnections::ended() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void LiveConnections::WaitForEnded(uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  ended_cv_.wait_for(lock, timeout, [&] { return ended_ >= count; });
}
