// Range headers against files of every size, and the bodies sent for them:
// every byte promised by Content-Length is sent, and every part carries the
// bytes its Content-Range names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "http/handler.h"
#include "ranges.h"
#include "recorder.h"

namespace {

// A file whose bytes live in a string, served from memory or read through
// Read and Seek like a file of the file system.
class StringFile : public File {
 public:
  // Keeps a reference to the bytes, not a copy, so the string must outlive the file; in the target
  // below `content` is declared before `file` for this reason.
  StringFile(const std::string& bytes, bool in_memory) : bytes_(bytes), in_memory_(in_memory) {}
  Result<StatRecord> Stat() override { return StatRecord{}; }
  ReadResult Read(char* buf, size_t len) override {
    int64_t size = static_cast<int64_t>(bytes_.size());
    // At or past the end a read gives zero bytes with eof set, so a reader stops there.
    if (pos_ >= size) return {0, true, {}};
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), size - pos_));
    std::memcpy(buf, bytes_.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    return {n, false, {}};
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    // Only seeks from the start to a non-negative offset succeed, and each returns the new
    // position.
    if (whence != Whence::kStart || offset < 0) return Error::Other("bad seek");
    return pos_ = offset;
  }
  Result<std::vector<StatRecord>> List(int) override { return Error::Other("not a directory"); }
  Error Close() override { return {}; }
  // The second bit of the first input byte decides whether the bytes are offered directly or only
  // through Read and Seek.
  const std::string* Memory() const override { return in_memory_ ? &bytes_ : nullptr; }

 private:
  const std::string& bytes_;
  bool in_memory_;
  int64_t pos_ = 0;
};

std::string Get(const Headers& h, std::string_view name) {
  return std::string(h.Get(name).value_or(""));
}

bool ValidRanges(const ParsedRanges& p, int64_t size) {
  if (p.status != RangeStatus::kOk) return p.ranges.empty();
  for (const ByteRange& r : p.ranges) {
    // Written as `start > size - length` so that sizes near INT64_MAX cannot overflow; with size
    // 10, start 8 and length 3, 8 > 7 rejects it.
    if (r.start < 0 || r.length <= 0 || r.start > size - r.length) return false;
  }
  return true;
}

// Takes `want` off the front of `body`, or fails.
void Expect(std::string_view& body, std::string_view want) {
  CHECK(body.substr(0, want.size()) == want);
  body.remove_prefix(want.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool head = data[0] & 1;
  const bool in_memory = data[0] & 2;
  // Little-endian size from bytes 1 and 2, kept below 3000: 0xB8, 0x0B gives 3000, which wraps to
  // 0.
  const int64_t file_size = (data[1] | data[2] << 8) % 3000;
  std::string_view header(reinterpret_cast<const char*>(data + 3), size - 3);

  // Sizes far beyond any file must not overflow the arithmetic.
  for (int64_t big : {INT64_MAX, INT64_MAX - 1, int64_t{1} << 40}) {
    CHECK(ValidRanges(ParseRange(header, big), big));
  }

  ParsedRanges parsed = ParseRange(header, file_size);
  CHECK(ValidRanges(parsed, file_size));
  int64_t sum = 0;
  // The total of all lengths; below, a total above the file size means a full answer.
  for (const ByteRange& r : parsed.ranges) sum += r.length;

  std::string content(static_cast<size_t>(file_size), '\0');
  // Bytes repeat every 23, so a part taken from the wrong offset shows up as different bytes.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  StringFile file(content, in_memory);
  Recorder w;
  w.head_ = head;
  w.header().Set("Content-Type", "text/plain");
  SendContent(w, file, file_size, "text/plain", header);

  const Headers& h = w.sent_;
  std::string_view body = w.body_;
  if (header.empty() ||
      (parsed.status == RangeStatus::kOk && (parsed.ranges.empty() || sum > file_size))) {
    CHECK(w.status_ == 200);
    CHECK(Get(h, "Content-Length") == std::to_string(file_size));
    CHECK(body == (head ? "" : content));
    return 0;
  }
  if (parsed.status == RangeStatus::kNoOverlap) {
    CHECK(w.status_ == 416);
    CHECK(Get(h, "Content-Range") == "bytes */" + std::to_string(file_size));
    return 0;
  }
  if (parsed.status == RangeStatus::kInvalid) {
    // A malformed header gets 416 with no Content-Range, unlike the no-overlap case above.
    CHECK(w.status_ == 416 && !h.Has("Content-Range"));
    return 0;
  }

  CHECK(w.status_ == 206);
  const std::string length = Get(h, "Content-Length");
  if (parsed.ranges.size() == 1) {
    const ByteRange& r = parsed.ranges[0];
    CHECK(Get(h, "Content-Range") == ContentRangeValue(r, file_size));
    CHECK(length == std::to_string(r.length));
    CHECK(body == (head ? "" : std::string_view(content).substr(r.start, r.length)));
    return 0;
  }

  const std::string type = Get(h, "Content-Type");
  const std::string_view prefix = "multipart/byteranges; boundary=";
  CHECK(type.substr(0, prefix.size()) == prefix);
  const std::string boundary = type.substr(prefix.size());
  CHECK(boundary.size() == 60);
  if (head) {
    CHECK(body.empty());
    return 0;
  }
  // For multipart answers the declared length must match the whole body, delimiters included.
  CHECK(length == std::to_string(w.body_.size()));
  for (size_t i = 0; i < parsed.ranges.size(); ++i) {
    const ByteRange& r = parsed.ranges[i];
    // The first delimiter has no leading CRLF; each later one does.
    Expect(body, i == 0 ? "--" : "\r\n--");
    Expect(body, boundary);
    Expect(body, "\r\nContent-Range: " + ContentRangeValue(r, file_size));
    Expect(body, "\r\nContent-Type: text/plain\r\n\r\n");
    Expect(body, std::string_view(content).substr(r.start, r.length));
  }
  Expect(body, "\r\n--" + boundary + "--");
  // After the closing delimiter at most one trailing CRLF may remain.
  CHECK(body.empty() || body == "\r\n");
  return 0;
}
