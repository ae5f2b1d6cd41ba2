#include "http/live_connections.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using Phase = LiveConnections::Phase;
using Standing = LiveConnections::Standing;

// A connection as the table writes it: its phase, how long since the phase
// began and since its last progress, and the bytes read in the phase.
Standing Silent(int since_ms) { return {Phase::kRequest, true, milliseconds(since_ms), {}, 0}; }
Standing Arriving(int since_ms, uint64_t bytes) {
  return {Phase::kRequest, false, milliseconds(since_ms), milliseconds(0), bytes};
}
Standing Idle(int since_ms) {
  return {Phase::kWaiting, false, milliseconds(since_ms), milliseconds(since_ms), 0};
}
Standing Answering(int still_ms) {
  return {Phase::kAnswer, false, milliseconds(60000), milliseconds(still_ms), 0};
}

TEST(ClosingOrder, ThoseThatGiveLeastFirst) {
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
      {"answers only when nothing else is there, longest stalled first",
       {Answering(2500), Answering(100), Answering(30000), Answering(2000)},
       {2, 0, 3}},
      {"no answer while a waiting one can go instead", {Answering(30000), Idle(10)}, {1}},
      {"no answer while a request may soon be closable instead",
       {Answering(30000), Arriving(10, 1), Silent(10)},
       {}},
      {"a request that arrived whole is no slow one, nor is an answer being taken",
       {Arriving(0, 600), Answering(10)},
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
  quick.stalled_answer = milliseconds(100);
  EXPECT_EQ(ClosingOrder({Silent(0), Arriving(150, 3)}, quick), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(ClosingOrder({Answering(150), Answering(50)}, quick), (std::vector<size_t>{0}));
}

}  // namespace
