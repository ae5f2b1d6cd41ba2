// Conditional requests against a file's modification time. No response here
// carries an entity tag, so no tag a client sends ever matches.
#ifndef ZORV_PRECONDITIONS_H_
#define ZORV_PRECONDITIONS_H_

#include "base/time.h"
#include "http/handler.h"

// Whether `t` is the zero time (the epoch, which is also what a file box
// reports for a time it does not know). Such times are never sent or
// compared.
bool IsZeroTime(Time t);

enum class Condition {
  kProceed,      // serve the content
  kNotModified,  // answer 304
  kFailed,       // answer 412
};

struct PreconditionResult {
  Condition condition = Condition::kProceed;
  // Whether a Range header is still in force (If-Range did not void it).
  bool honour_range = false;
};

// If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since and
// If-Range, in the order RFC 7232 section 6 sets, for content last modified
// at `mtime`. Dates count in whole seconds.
PreconditionResult CheckPreconditions(const Request& r, Time mtime);

// The If-Modified-Since test alone: true when a GET or HEAD without
// If-None-Match names a date that `mtime` is not later than.
bool NotModifiedSince(const Request& r, Time mtime);

// Answers 304: no Content-Type, Content-Length or Content-Encoding, the
// other headers set so far kept.
void WriteNotModified(ResponseWriter& w);

#endif  // ZORV_PRECONDITIONS_H_
