/*
 * Sends a file's body as a whole 200, one 206 range or a multipart/byteranges 206, depending on
 * the Range header. SendContent first has ParseRange turn the header into ranges clipped to the
 * file size, or mark it invalid or non-overlapping. It then sets the headers and Content-Length
 * before WriteHeader and streams the bytes through CopyBytes. For several ranges, MultipartLength
 * builds every part head and the closing with the same PartHead and Closing used while writing, so
 * the declared length matches the bytes sent only when both use one boundary and one range list.
 */
#include "ranges.h"

#include <algorithm>
#include <optional>
#include <random>

#include "base/text.h"
#include "http/error_response.h"

namespace {

// The headers that open a part, with the delimiter before them.
std::string PartHead(bool first, std::string_view boundary, const ByteRange& r, int64_t size,
                     std::string_view content_type) {
  // The first delimiter has no leading CRLF; each later one carries the CRLF that ends the
  // previous part's bytes.
  std::string head = first ? "--" : "\r\n--";
  head += boundary;
  head += "\r\nContent-Range: ";
  head += ContentRangeValue(r, size);
  head += "\r\nContent-Type: ";
  head += content_type;
  head += "\r\n\r\n";
  return head;
}

std::string Closing(std::string_view boundary) {
  return "\r\n--" + std::string(boundary) + "--\r\n";
}

// Writes `length` bytes of `file` from `start` on. False when the client has
// gone or the file fails or ends early; the body is then cut short, which the
// client sees against the Content-Length it was promised.
bool CopyBytes(ResponseWriter& w, File& file, int64_t start, int64_t length, bool seek) {
  if (length <= 0) return true;
  if (const std::string* mem = file.Memory()) {
    if (start >= static_cast<int64_t>(mem->size())) return false;
    // substr clips at the end of the buffer, so a short slice is still written before the size
    // check returns false.
    std::string_view bytes = std::string_view(*mem).substr(start, length);
    return w.Write(bytes) && static_cast<int64_t>(bytes.size()) == length;
  }
  // Nothing is read for a body nobody will get.
  if (!w.Write({})) return false;
  // Only multipart parts seek here; the single range is positioned by SendContent, and the whole
  // body starts at the file's current position.
  if (seek && file.Seek(start, Whence::kStart).err) return false;
  // The buffer is at most 32 KiB, and smaller for a short range.
  std::string buf(std::min<int64_t>(length, 32 * 1024), '\0');
  while (length > 0) {
    ReadResult rr = file.Read(buf.data(), std::min<int64_t>(length, buf.size()));
    if (rr.n > 0) {
      if (!w.Write(std::string_view(buf.data(), rr.n))) return false;
      length -= rr.n;
    }
    // A read giving zero bytes with no error or end flag would otherwise loop forever, so it
    // counts as failure while bytes remain.
    if (length > 0 && (rr.err || rr.eof || rr.n == 0)) return false;
  }
  return true;
}

}  // namespace

size_t MostRanges(std::string_view header) {
  // An upper bound on the ranges, because empty pieces are skipped: "bytes=0-1,5-6" gives 2.
  return static_cast<size_t>(std::count(header.begin(), header.end(), ',')) + 1;
}

ParsedRanges ParseRange(std::string_view header, int64_t size) {
  ParsedRanges out;
  out.ranges.reserve(MostRanges(header));
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) {
    out.status = RangeStatus::kInvalid;
    return out;
  }
  std::string_view rest = header.substr(kPrefix.size());
  bool dropped = false;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = TrimBlanksAndLineEnds(rest.substr(0, comma));
    if (!piece.empty()) {
      size_t dash = piece.find('-');
      // Any malformed piece voids the whole header, discarding the ranges already parsed.
      if (dash == std::string_view::npos) return {RangeStatus::kInvalid, {}};
      std::string_view first = TrimBlanksAndLineEnds(piece.substr(0, dash));
      std::string_view last = TrimBlanksAndLineEnds(piece.substr(dash + 1));
      ByteRange r;
      bool overlaps = true;
      if (first.empty()) {
        // The last N bytes.
        std::optional<int64_t> n = ParseDecimal(last);
        if (!n) return {RangeStatus::kInvalid, {}};
        // With size 100, "-30" gives start 70 and length 30; "-500" gives start 0 and length 100;
        // "-0" gives length 0 and is dropped.
        int64_t len = std::min(*n, size);
        overlaps = len > 0;
        r.start = size - len;
        r.length = len;
      } else {
        std::optional<int64_t> a = ParseDecimal(first);
        if (!a) return {RangeStatus::kInvalid, {}};
        // An open end runs to the last byte; with size 100, "90-200" clips to end 99 and length
        // 10. A start at or past size gives no overlap, so its length is never used.
        int64_t end = size - 1;
        if (!last.empty()) {
          std::optional<int64_t> b = ParseDecimal(last);
          if (!b || *a > *b) return {RangeStatus::kInvalid, {}};
          end = std::min(*b, size - 1);
        }
        overlaps = *a < size;
        r.start = *a;
        r.length = end - *a + 1;
      }
      if (overlaps)
        out.ranges.push_back(r);
      else
        dropped = true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Dropped pieces next to kept ones are silently ignored; only a list that loses every piece
  // fails.
  if (dropped && out.ranges.empty()) out.status = RangeStatus::kNoOverlap;
  return out;
}

std::string ContentRangeValue(const ByteRange& r, int64_t size) {
  // With start 70, length 30 and size 100 this gives "bytes 70-99/100".
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

std::string NewBoundary() {
  std::random_device rd;
  std::uniform_int_distribution<int> byte(0, 255);
  const char* hex = "0123456789abcdef";
  std::string b;
  // 30 random bytes make a 60-character hex boundary.
  for (int i = 0; i < 30; ++i) {
    int v = byte(rd);
    b += hex[v >> 4];
    b += hex[v & 15];
  }
  return b;
}

int64_t MultipartLength(const std::vector<ByteRange>& ranges, int64_t size,
                        std::string_view content_type, std::string_view boundary) {
  int64_t total = 0;
  for (size_t i = 0; i < ranges.size(); ++i)
    total += PartHead(i == 0, boundary, ranges[i], size, content_type).size() + ranges[i].length;
  return total + Closing(boundary).size();
}

void SendContent(ResponseWriter& w, File& file, int64_t size, std::string_view content_type,
                 std::string_view range_header) {
  Headers& h = w.header();
  std::vector<ByteRange> ranges;
  if (!range_header.empty()) {
    // Each range of the list, a few bytes of the header, is kept as a record
    // several times larger.
    if (!w.Hold(MostRanges(range_header) * sizeof(ByteRange))) return;
    ParsedRanges parsed = ParseRange(range_header, size);
    if (parsed.status == RangeStatus::kNoOverlap) {
      h.Set("Content-Range", "bytes */" + std::to_string(size));
      ErrorResponse(w, 416, "invalid range: failed to overlap");
      return;
    }
    if (parsed.status == RangeStatus::kInvalid) {
      ErrorResponse(w, 416, "invalid range");
      return;
    }
    ranges = std::move(parsed.ranges);
    int64_t sum = 0;
    for (const ByteRange& r : ranges) sum += r.length;
    // Asking for more than the whole file is a confused or hostile client;
    // the whole file is the cheapest honest answer.
    if (sum > size) ranges.clear();
  }

  if (ranges.size() == 1) {
    const ByteRange& r = ranges[0];
    // A seek failure is answered 416 with the error's text.
    if (Result<int64_t> pos = file.Seek(r.start, Whence::kStart); pos.err) {
      ErrorResponse(w, 416, pos.err.text);
      return;
    }
    h.Set("Content-Range", ContentRangeValue(r, size));
    h.Set("Accept-Ranges", "bytes");
    w.SetContentLength(r.length);
    w.WriteHeader(206);
    CopyBytes(w, file, r.start, r.length, false);
    return;
  }

  if (ranges.size() > 1) {
    std::string boundary = NewBoundary();
    h.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    h.Set("Accept-Ranges", "bytes");
    w.SetContentLength(MultipartLength(ranges, size, content_type, boundary));
    w.WriteHeader(206);
    for (size_t i = 0; i < ranges.size(); ++i) {
      // A failed write stops mid-body, so the client gets fewer bytes than the declared
      // Content-Length.
      if (!w.Write(PartHead(i == 0, boundary, ranges[i], size, content_type))) return;
      if (!CopyBytes(w, file, ranges[i].start, ranges[i].length, true)) return;
    }
    w.Write(Closing(boundary));
    return;
  }

  // Reached with no Range header or with the ranges cleared.
  h.Set("Accept-Ranges", "bytes");
  w.SetContentLength(size);
  w.WriteHeader(200);
  CopyBytes(w, file, 0, size, false);
}
