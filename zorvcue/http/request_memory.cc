/*
 * Counts what one connection holds, drawing from the shared budget only the part past its own
 * allowance and returning that part as holdings fall back.
 */
#include "http/request_memory.h"

#include <algorithm>

bool RequestBudget::Take(size_t n) {
  const auto want = static_cast<int64_t>(n);
  int64_t left = left_.load();
  do {
    // A failed exchange reloads `left`, so the check reruns against the current amount.
    if (left < want) return false;
  } while (!left_.compare_exchange_weak(left, left - want));
  return true;
}

size_t RequestMemory::Beyond(size_t held) const {
  return held > allowance_ ? held - allowance_ : 0;
}

bool RequestMemory::Take(size_t n) {
  const size_t held = held_ + n;
  const size_t beyond = Beyond(held);
  // With allowance 4096, 4000 held and 200 taken, 104 lies beyond; only the growth past `shared_`
  // is taken from the budget.
  if (beyond > shared_) {
    if (!budget_.Take(beyond - shared_)) return false;
    shared_ = beyond;
  }
  held_ = held;
  return true;
}

void RequestMemory::Give(size_t n) {
  held_ -= std::min(n, held_);
  const size_t beyond = Beyond(held_);
  if (shared_ > beyond) {
    budget_.Give(shared_ - beyond);
    shared_ = beyond;
  }
}
