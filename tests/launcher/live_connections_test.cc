/*
 * Checks ClosingOrder, which takes every connection's Standing and the rules and gives the indexes
 * of those to close, in order, leaving out those to keep. The cases rank silent connections first,
 * then slow requests, then waiting ones, then answers whose clients take least; RoomRules sets the
 * bounds.
 */
#include "http/live_connections.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Phase = LiveConnections::Phase;
using Standing = LiveConnections::Standing;

// A connection as the table writes it: its phase, how long since the phase
// began, and what it gave in the phase; unless said, its phase began when
// it was accepted.
Standing Silent(int since_ms) {
  // A request phase with the silent flag set and nothing given, its phase begun at accept.
  return {Phase::kRequest, true, milliseconds(since_ms), milliseconds(since_ms), 0};
}
Standing Arriving(int since_ms, uint64_t bytes, int lived_ms = 0) {
  // lived_ms makes the connection older than its current phase; std::max keeps it never younger
  // than the phase.
  return {Phase::kRequest, false, milliseconds(since_ms),
          milliseconds(std::max(since_ms, lived_ms)), bytes};
}
Standing Idle(int since_ms) {
  return {Phase::kWaiting, false, milliseconds(since_ms), milliseconds(since_ms), 0};
}
Standing Answering(int since_ms, uint64_t taken, int lived_ms = 0) {
  return {Phase::kAnswer, false, milliseconds(since_ms), milliseconds(std::max(since_ms, lived_ms)),
          taken};
}

TEST(ClosingOrder, ThoseThatGiveLeastFirst) {
  // In the answers cases a rate is bytes taken over the longer of the phase time and the window,
  // so with 10 s Answering(2000, 4000) counts 400 B/s, below 1000 and 3000, and goes alone: half
  // of three answers rounds to one.
  struct Case {
    const char* name;
    std::vector<Standing> all;
    std::vector<size_t> order;
  } cases[] = {
      {"silent ones, longest silent first, once they are past the grace",
       {Silent(60), Silent(10), Silent(3000), Silent(50)},
       {2, 0, 3}},
      {"requests still arriving past the bound, the slowest first",
       {Arriving(1200, 20), Arriving(5000, 8), Arriving(900, 1), Arriving(40000, 27000)},
       {1, 0, 3}},
      {"waiting ones, however short the wait, longest first",
       {Idle(5), Idle(70000), Idle(300)},
       {1, 2, 0}},
      {"silent, then slow, then waiting",
       {Idle(90000), Arriving(2000, 3), Silent(100), Arriving(2000, 1)},
       {2, 3, 1, 0}},
      {"of the answers, the one whose client took fewest bytes a second over 10 s at least",
       {Answering(3000, 30000), Answering(60000, 60000), Answering(2000, 4000)},
       {2}},
      {"half of the answers, those whose clients took least first",
       {Answering(60000, 6000000), Answering(60000, 6000000), Answering(5000, 1000),
        Answering(30000, 0)},
       {3, 2}},
      {"young requests, giving nothing yet, keep an answer being taken from going",
       {Answering(60000, 590000), Arriving(500, 3), Arriving(800, 5)},
       {}},
      {"requests always under way on older connections do not keep an answer from going",
       {Arriving(900, 40, 60000), Answering(30000, 100000), Arriving(500, 20, 60000)},
       {1}},
      {"answers just begun on older connections do not keep an answer from going",
       {Answering(100, 0, 60000), Answering(30000, 100000), Answering(1500, 500, 9000)},
       {1}},
      {"young answers that take little keep one that took much and paused from going",
       {Answering(60000, 590000), Answering(1500, 6000), Answering(500, 3000)},
       {}},
      {"answers after silent, slow and waiting ones",
       {Answering(30000, 0), Idle(10), Arriving(2000, 3), Silent(100)},
       {3, 2, 1, 0}},
      {"a request that is never slow does not keep an unread answer open",
       {Answering(30000, 0), Arriving(900, 40), Arriving(10, 1), Silent(10)},
       {0}},
      {"a request that arrived whole is no slow one, nor is an answer just begun",
       {Arriving(0, 600), Answering(10, 0)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ClosingOrder(c.all, RoomRules{}), c.order);
  }
}

TEST(ClosingOrder, TakesItsBoundsFromTheRules) {
  RoomRules quick;
  quick.silent = milliseconds(0);
  quick.slow_request = milliseconds(100);
  quick.answer_grace = milliseconds(100);
  quick.answer_window = milliseconds(0);
  // silent at 0 makes a silent connection due at once, and slow_request at 100 makes a 150 ms
  // request slow.
  EXPECT_EQ(ClosingOrder({Silent(0), Arriving(150, 3)}, quick), (std::vector<size_t>{0, 1}));
  // Both answers took nothing, yet only the one past answer_grace of 100 ms is chosen.
  EXPECT_EQ(ClosingOrder({Answering(150, 0), Answering(50, 0)}, quick), (std::vector<size_t>{0}));
  // With no window the rates are 100 bytes over 0.15 s, about 667 B/s, and 1000 bytes over 2 s,
  // 500 B/s, so index 1 is the slower.
  EXPECT_EQ(ClosingOrder({Answering(150, 100), Answering(2000, 1000)}, quick),
            (std::vector<size_t>{1}));
  quick.answer_window = milliseconds(1000);
  // A 1 s window counts the first answer as 100 bytes over 1 s, 100 B/s, so it is now the slower.
  EXPECT_EQ(ClosingOrder({Answering(150, 100), Answering(2000, 1000)}, quick),
            (std::vector<size_t>{0}));
}

}  // namespace
