/*
 * Checks SpanSet::Claim against one set that is fed in order, so each expected answer depends on
 * the claims that succeeded before it.
 */
#include "box/span_set.h"

#include <gtest/gtest.h>

namespace {

TEST(SpanSetTest, ASpanIsClaimedOnlyWhereNoneLies) {
  struct Claim {
    ByteSpan span;
    bool taken;
  } claims[] = {
      {{10, 20}, true},  {{20, 30}, true},  // touching is not sharing
      {{5, 10}, true},   {{0, 6}, false},  {{19, 21}, false}, {{12, 15}, false},  // inside one
      {{0, 100}, false},                                                          // around all
      {{25, 25}, true},                                                           // empty
      {{40, 50}, true},  {{30, 40}, true},  // fills the gap exactly
      {{49, 60}, false}, {{50, 60}, true}, {{-5, 5}, true},
  };
  // Spans behave as half-open: {20,30} touches {10,20} and is still taken, and {-5,5} is taken
  // because it ends exactly where {5,10} begins.
  SpanSet set;
  for (const Claim& c : claims) {
    EXPECT_EQ(set.Claim(c.span), c.taken) << c.span.begin << ".." << c.span.end;
  }
}

}  // namespace
