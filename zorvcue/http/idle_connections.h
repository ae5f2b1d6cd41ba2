// The connections that wait between requests, oldest first, so that the
// server can close some of them when it runs short of descriptors or threads
// instead of turning new clients away.
#ifndef ZORV_HTTP_IDLE_CONNECTIONS_H_
#define ZORV_HTTP_IDLE_CONNECTIONS_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>

class IdleConnections {
 public:
  // One connection's place in the queue.
  struct Place {
    long long handle = -1;
    bool queued = false;
    bool closed = false;  // shut down while it waited
    std::list<Place*>::iterator at;
  };

  // The connection whose native socket is `handle` has answered a request and
  // waits, with no byte of the next one at hand.
  void Enter(Place& place, long long handle);
  // A byte of the next request came (or the peer ended). False when the
  // connection was shut down while it waited: it must end.
  bool Leave(Place& place);

  // Shuts down the connections that have waited longest with nothing of a
  // next request at hand: one in eight of those waiting, at least one and at
  // most 32, as busy servers do. Gives the number shut down.
  size_t Reclaim();
  // A connection's socket has been closed.
  void Ended();
  // How many connections have ended so far.
  uint64_t ended() const;
  // Waits until `count` connections have ended, or for at most `timeout`.
  void WaitForEnded(uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable ended_cv_;
  std::list<Place*> queue_;  // oldest first
  uint64_t ended_ = 0;
};

#endif  // ZORV_HTTP_IDLE_CONNECTIONS_H_
