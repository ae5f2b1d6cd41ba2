// Every open connection with what it has been doing and how much it has
// given, so that the server, short of descriptors, threads or memory, can
// close the ones that give least instead of turning new clients away.
#ifndef ZORV_HTTP_LIVE_CONNECTIONS_H_
#define ZORV_HTTP_LIVE_CONNECTIONS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "http/timed_socket.h"

// How connections are judged when room must be made. Each kind of
// connection below is one no real client keeps for long: see ClosingOrder.
struct RoomRules {
  using Duration = std::chrono::milliseconds;
  // A connection that has sent nothing this long after it was accepted.
  Duration silent{50};
  // A request whose header or body is still arriving this long after it
  // began.
  Duration slow_request{1000};
  // An answer that has gone on this long, judged by what its client has
  // taken of it a second.
  Duration answer_grace{2000};
  // The shortest time over which what an answer's client took is counted
  // a second: a young answer has not yet shown how its client reads, and a
  // client that takes little must not hide behind the first fill of its
  // receive buffer.
  Duration answer_window{10000};
};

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
    Clock::rep added = 0;  // when it was accepted
    TimedSocket::Progress progress;
    std::atomic<Phase> phase{Phase::kRequest};
    // When the phase began, and the bytes read and written before it.
    std::atomic<Clock::rep> began{0};
    std::atomic<uint64_t> read_before{0};
    std::atomic<uint64_t> written_before{0};
    bool listed = false;
    std::list<Entry*>::iterator at;

    // Its owner moves on to `phase`, from now on.
    void Enter(Phase next);
  };

  // What is known of one connection when room must be made.
  struct Standing {
    Phase phase = Phase::kRequest;
    bool silent = false;      // nothing read since it was accepted
    Clock::duration since{};  // since its phase began
    Clock::duration lived{};  // since it was accepted
    // What it gave since its phase began: the bytes of a request read, or
    // of an answer taken by the client.
    uint64_t given = 0;
  };

  // A connection on the native socket `handle` has been accepted; that
  // begins its first request.
  void Add(Entry& entry, long long handle);
  // Its socket is about to be closed: it can no longer be chosen.
  void Remove(Entry& entry);
  // Its socket has been closed.
  void Ended();
  size_t size() const;

  // Shuts down the connections that give least, in ClosingOrder, passing
  // over any whose next bytes have come and wait to be read, or that read
  // anything since they were judged: one in eight of those that may be
  // closed, at least one and at most 32, as busy servers do. Gives the
  // number shut down.
  size_t Reclaim(const RoomRules& rules);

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

// The connections of `all` that may be closed to make room, as indices into
// it, those that give least first:
// 1. silent ones, `rules.silent` after the accept, longest silent first;
// 2. requests still arriving `rules.slow_request` after they began, the
//    slowest (fewest bytes a second) first;
// 3. connections waiting between requests, longest waiting first;
// 4. answers that have gone on for `rules.answer_grace` and are among the
//    half (at least one), of such answers and of the connections accepted
//    less than `rules.answer_grace` ago, whose clients took fewest bytes a
//    second of an answer since it began, counted over at least
//    `rules.answer_window` (a young connection not being answered has taken
//    nothing); the fewest first. Young connections are ranked too, so that
//    a crowd of clients that give little, renewed as they are closed, never
//    leaves one that takes more as the only answer that may go; older
//    connections count only by answers past the grace, so that requests or
//    short answers kept always under way shield no answer, and since new
//    connections come in only as others are closed, no crowd of them stays
//    young.
// No connection's state keeps another from being closed.
std::vector<size_t> ClosingOrder(const std::vector<LiveConnections::Standing>& all,
                                 const RoomRules& rules);

#endif  // ZORV_HTTP_LIVE_CONNECTIONS_H_
