// Spans of a source's bytes that may not overlap, such as the parts of an
// archive that each entry's data take.
#ifndef ZORV_BOX_SPAN_SET_H_
#define ZORV_BOX_SPAN_SET_H_

#include <cstdint>
#include <map>

// The bytes [begin, end) of a source.
struct ByteSpan {
  int64_t begin = 0;
  int64_t end = 0;
};

// Spans claimed one by one, none sharing a byte with another. Claiming takes
// O(log n) in the number of spans held.
class SpanSet {
 public:
  // Adds `span` unless it shares a byte with a span already held; gives
  // whether it did. An empty span shares nothing and is not held.
  bool Claim(ByteSpan span);

 private:
  std::map<int64_t, int64_t> spans_;  // begin -> end
};

#endif  // ZORV_BOX_SPAN_SET_H_
