// Every open connection with the moment it last made progress, so that the
// server, short of descriptors or threads, can close the ones that have gone
// longest without any instead of turning new clients away.
#ifndef ZORV_HTTP_LIVE_CONNECTIONS_H_
#define ZORV_HTTP_LIVE_CONNECTIONS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

#include "http/timed_socket.h"

class LiveConnections {
 public:
  using Clock = TimedSocket::Clock;

  enum class Phase {
    kRequest,  // before or in a request, or reading its body
    kWaiting,  // between requests, with nothing of the next one read
    kAnswer,   // answering
  };

  // One connection's record; its owner stamps its progress and phase.
  struct Entry {
    long long handle = -1;
    TimedSocket::Progress progress{0};
    std::atomic<Phase> phase{Phase::kRequest};
    bool listed = false;
    std::list<Entry*>::iterator at;
  };

  // A connection on the native socket `handle` has been accepted; that
  // counts as its first progress.
  void Add(Entry& entry, long long handle);
  // Its socket is about to be closed: it can no longer be chosen.
  void Remove(Entry& entry);
  // Its socket has been closed.
  void Ended();
  size_t size() const;

  // Shuts down the connections that have gone longest without progress,
  // whatever they were doing, passing over any that made some within
  // `recent` unless it merely waits between requests, and any whose next
  // request has begun to arrive: one in eight of those it may close, at
  // least one and at most 32, as busy servers do. Gives the number shut down.
  size_t Reclaim(Clock::duration recent);

  // How many connections have ended so far.
  uint64_t ended() const;
  // Waits until `count` connections have ended, or for at most `timeout`.
  void WaitForEnded(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable ended_cv_;
  std::list<Entry*> entries_;
  uint64_t ended_ = 0;
};

#endif  // ZORV_HTTP_LIVE_CONNECTIONS_H_
