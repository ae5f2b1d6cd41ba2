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

// What a connection gave a second since its phase began, counted over at
// least `least`.
double Rate(const Standing& s, std::chrono::milliseconds least = {}) {
  return static_cast<double>(s.given) / std::max({Seconds(s.since), Seconds(least), 1e-3});
}

// Whether each answer of `all` is among the half (at least one) of those
// ranked whose clients took least a second of an answer. Ranked: answers
// past the grace, and connections accepted less than the grace ago, which
// have taken nothing unless they are being answered (and then rank after
// answers that took as little).
std::vector<bool> AmongTheLeast(const std::vector<Standing>& all, const RoomRules& rules) {
  std::vector<std::tuple<double, bool, size_t>> ranked;
  for (size_t i = 0; i < all.size(); ++i) {
    const Standing& s = all[i];
    const bool answer = s.phase == Phase::kAnswer;
    if (answer && s.since >= rules.answer_grace)
      ranked.emplace_back(Rate(s, rules.answer_window), false, i);
    else if (s.lived < rules.answer_grace)
      ranked.emplace_back(answer ? Rate(s, rules.answer_window) : 0.0, true, i);
  }
  std::sort(ranked.begin(), ranked.end());
  std::vector<bool> least(all.size());
  const size_t half = std::max<size_t>(1, ranked.size() / 2);
  for (size_t k = 0; k < std::min(half, ranked.size()); ++k) least[std::get<2>(ranked[k])] = true;
  return least;
}

// The place of a connection that may be closed, by the kinds of
// ClosingOrder; false for one that may not.
bool PlaceOf(const Standing& s, const RoomRules& rules, bool least, size_t index, Place& place) {
  switch (s.phase) {
    case Phase::kRequest:
      if (s.silent) {
        place = {0, -Seconds(s.since), index};
        return s.since >= rules.silent;
      }
      place = {1, Rate(s), index};
      return s.since >= rules.slow_request;
    case Phase::kWaiting: place = {2, -Seconds(s.since), index}; return true;
    case Phase::kAnswer:
      place = {3, Rate(s, rules.answer_window), index};
      return least && s.since >= rules.answer_grace;
  }
  return false;
}

// What is known of `e`, which had read `read` bytes in all, at `now`.
Standing StandingOf(const LiveConnections::Entry& e, uint64_t read,
                    LiveConnections::Clock::rep now) {
  Standing s;
  s.phase = e.phase;
  s.silent = read == 0;
  s.since = LiveConnections::Clock::duration(now - e.began);
  s.lived = LiveConnections::Clock::duration(now - e.added);
  if (s.phase == Phase::kAnswer) {
    // Bytes written before the answer began count as taken: what the
    // client has not taken of them is held against this answer.
    const uint64_t before = e.written_before;
    const uint64_t taken = platform::BytesTaken(e.handle, e.progress.written).value_or(before);
    s.given = taken - std::min(taken, before);
  } else {
    s.given = read - std::min(read, e.read_before.load());
  }
  return s;
}

}  // namespace

std::vector<size_t> ClosingOrder(const std::vector<Standing>& all, const RoomRules& rules) {
  std::vector<Place> places;
  const std::vector<bool> least = AmongTheLeast(all, rules);
  for (size_t i = 0; i < all.size(); ++i) {
    Place p;
    if (PlaceOf(all[i], rules, least[i], i, p)) places.push_back(p);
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
  written_before = progress.written.load();
  phase = next;
}

void LiveConnections::Add(Entry& entry, long long handle) {
  entry.handle = handle;
  entry.added = Clock::now().time_since_epoch().count();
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
  std::vector<uint64_t> reads;  // as each was judged
  standings.reserve(entries.size());
  reads.reserve(entries.size());
  for (const Entry* e : entries) {
    reads.push_back(e->progress.read);
    standings.push_back(StandingOf(*e, reads.back(), now));
  }
  const std::vector<size_t> order = ClosingOrder(standings, rules);
  if (order.empty()) return 0;
  const size_t count = std::clamp<size_t>(order.size() / 8, 1, 32);
  size_t done = 0;
  for (size_t i : order) {
    if (done == count) break;
    Entry* e = entries[i];
    // A byte of a request (or the peer's end) has come, and the owner is
    // about to take it, or has taken it since: that is progress.
    if (e->phase != Phase::kAnswer &&
        platform::WaitSocket(e->handle, platform::SocketWait::kRead, 0)) {
      continue;
    }
    if (e->progress.read != reads[i]) continue;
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
