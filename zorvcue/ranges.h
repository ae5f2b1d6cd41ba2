// Sending a file's bytes: whole, one range, or several as multipart/byteranges.
#ifndef ZORV_RANGES_H_
#define ZORV_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "box/filebox.h"
#include "http/handler.h"

struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

enum class RangeStatus {
  kOk,         // `ranges` holds what to send; empty means the whole file
  kInvalid,    // the header does not parse
  kNoOverlap,  // every range lies outside the file
};

struct ParsedRanges {
  RangeStatus status = RangeStatus::kOk;
  std::vector<ByteRange> ranges;  // in the order asked, overlaps kept
};

// Reads a Range header ("bytes=0-99, -500, 1000-") against a file of `size`
// bytes. Ends past the file are cut to its last byte; ranges that cover no
// byte are dropped.
ParsedRanges ParseRange(std::string_view header, int64_t size);
// The most ranges `header` can list: one more than its commas.
size_t MostRanges(std::string_view header);

// "bytes 0-99/1000"
std::string ContentRangeValue(const ByteRange& r, int64_t size);

// 60 lower-case hex digits from 30 random bytes.
std::string NewBoundary();

// The exact length of the multipart/byteranges body for `ranges`.
int64_t MultipartLength(const std::vector<ByteRange>& ranges, int64_t size,
                        std::string_view content_type, std::string_view boundary);

// Answers with the content of `file`, which stands at its start, is `size`
// bytes long and of type `content_type` (already in the headers). A non-empty
// `range_header` picks parts of it: 206 with one range or a multipart body,
// 416 when the header is malformed or misses the file, or 200 with the whole
// file when the ranges together ask for more than it holds. Sets
// Accept-Ranges and declares the length; stops reading the file as soon as
// the writer wants no more of the body (a client gone, or a HEAD request).
void SendContent(ResponseWriter& w, File& file, int64_t size, std::string_view content_type,
                 std::string_view range_header);

#endif  // ZORV_RANGES_H_
