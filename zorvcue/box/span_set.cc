#include "box/span_set.h"

#include <iterator>

bool SpanSet::Claim(ByteSpan span) {
  if (span.end <= span.begin) return true;
  // The spans held are disjoint, so their ends rise with their begins: of
  // those that begin before `span` ends, the last reaches furthest.
  auto next = spans_.lower_bound(span.end);
  if (next != spans_.begin() && std::prev(next)->second > span.begin) return false;
  spans_.emplace_hint(next, span.begin, span.end);
  return true;
}
