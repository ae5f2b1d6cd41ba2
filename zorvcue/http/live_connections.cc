#include "http/live_connections.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/platform.h"

namespace {

using Phase = LiveConnections::Phase;
using Standing = LiveConnections::Standing;

// Where a connection stands in the closing order: its kind, then within the
// kind a figure that is lower for the one that gives less.
struct Place {
  int kind;
  double figure;
  size_t index;
  bool operator<(const Place& o) const {
    return std::tie(kind, figure, index) < std::tie(o.kind, o.figure, o.index);
  }
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The place of a connection that may be closed, by the kinds of
// ClosingOrder; false for one that may not.
bool PlaceOf(const Standing& s, const RoomRules& rules, size_t index, Place& place) {
  switch (s.phase) {
    case Phase::kRequest:
      if (s.silent) {
        place = {0, -Seconds(s.since), index};
        return s.since >= rules.silent;
      }
      place = {1, static_cast<double>(s.bytes) / std::max(Seconds(s.since), 1e-3), index};
      return s.since >= rules.slow_request;
    case Phase::kWaiting: place = {2, -Seconds(s.since), index}; return true;
    case Phase::kAnswer:
      place = {3, -Seconds(s.still), index};
      return s.still >= rules.stalled_answer;
  }
  return false;
}

}  // namespace

std::vector<size_t> ClosingOrder(const std::vector<Standing>& all, const RoomRules& rules) {
  std::vector<Place> places;
  bool others = false;  // a connection in a phase other than answering
  for (size_t i = 0; i < all.size(); ++i) {
    others |= all[i].phase != Phase::kAnswer;
    Place p;
    if (PlaceOf(all[i], rules, i, p)) places.push_back(p);
  }
  if (others) {
    std::erase_if(places, [](const Place& p) { return p.kind == 3; });
  }
  std::sort(places.begin(), places.end());
  std::vector<size_t> order;
  order.reserve(places.size());
  for (const Place& p : places) order.push_back(p.index);
  return order;
}

void LiveConnections::Entry::Enter(Phase next) {
  began = Clock::now().time_since_epoch().count();
  read_before = progress.read.load();
  phase = next;
}

void LiveConnections::Add(Entry& entry, long long handle) {
  entry.handle = handle;
  entry.progress.last = Clock::now().time_since_epoch().count();
  entry.Enter(Phase::kRequest);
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

size_t LiveConnections::Reclaim(const RoomRules& rules) {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Entry*> entries(entries_.begin(), entries_.end());
  std::vector<Standing> standings;
  standings.reserve(entries.size());
  for (const Entry* e : entries) {
    Standing s;
    s.phase = e->phase;
    const uint64_t read = e->progress.read;
    s.silent = read == 0;
    s.since = Clock::duration(now - e->began);
    s.still = Clock::duration(now - e->progress.last);
    s.bytes = read - std::min(read, e->read_before.load());
    standings.push_back(s);
  }
  const std::vector<size_t> order = ClosingOrder(standings, rules);
  if (order.empty()) return 0;
  const size_t count = std::clamp<size_t>(order.size() / 8, 1, 32);
  size_t done = 0;
  for (size_t i : order) {
    if (done == count) break;
    Entry* e = entries[i];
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
