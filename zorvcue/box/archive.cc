#include "box/archive.h"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <string_view>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndLen = 22;
constexpr size_t kCentralLen = 46;
constexpr size_t kLocalLen = 30;

// Deflate cannot expand its input by more than this (a 258-byte match coded
// in two bits), so a larger declared size is damage.
constexpr uint64_t kMaxInflateRatio = 1032;

uint16_t Get16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t Get32(const char* p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// Where the last end record that fits, comment and all, begins in `block`.
int64_t FindEndRecord(const std::string& block) {
  if (block.size() < kEndLen) return -1;
  for (int64_t i = static_cast<int64_t>(block.size() - kEndLen); i >= 0; --i) {
    const char* p = block.data() + i;
    if (Get32(p) != kEndSignature) continue;
    if (i + kEndLen + Get16(p + 20) <= block.size()) return i;
  }
  return -1;
}

// The fixed part of a central header and the lengths of what follows it.
struct CentralHeader {
  ZipEntry entry;
  size_t name_len = 0;
  size_t extra_len = 0;
  size_t comment_len = 0;

  uint64_t length() const { return kCentralLen + name_len + extra_len + comment_len; }
};

Result<CentralHeader> ReadCentralHeader(ByteSource& src, int64_t at) {
  char h[kCentralLen];
  if (Error e = src.ReadAt(at, h, sizeof h)) return e;
  if (Get32(h) != kCentralSignature) return Error::Other(kZipNotValid);
  CentralHeader c;
  ZipEntry& z = c.entry;
  z.version_made_by = Get16(h + 4);
  z.method = Get16(h + 10);
  z.dos_time = Get16(h + 12);
  z.dos_date = Get16(h + 14);
  z.compressed_size = Get32(h + 20);
  z.uncompressed_size = Get32(h + 24);
  c.name_len = Get16(h + 28);
  c.extra_len = Get16(h + 30);
  c.comment_len = Get16(h + 32);
  z.external_attrs = Get32(h + 38);
  z.header_offset = Get32(h + 42);
  return c;
}

// Reads what the launcher keeps of a header's variable part: the name, and
// whether the comment marks a directory.
Error ReadNameAndMark(ByteSource& src, int64_t at, CentralHeader& c) {
  at += kCentralLen;
  c.entry.name.resize(c.name_len);
  if (Error e = src.ReadAt(at, c.entry.name.data(), c.name_len)) return e;
  constexpr std::string_view kDirMark = "dir";
  if (c.comment_len != kDirMark.size()) return {};
  char comment[kDirMark.size()];
  at += static_cast<int64_t>(c.name_len + c.extra_len);
  if (Error e = src.ReadAt(at, comment, sizeof comment)) return e;
  c.entry.dir_mark = std::string_view(comment, sizeof comment) == kDirMark;
  return {};
}

Result<std::string> Allocate(uint64_t size, uint64_t max_size) {
  if (size > max_size) return Error::Other(kZipTooLarge);
  return std::string(static_cast<size_t>(size), '\0');
}

Result<std::string> ReadStored(ByteSource& src, const ZipEntry& entry, int64_t data_offset,
                               uint64_t held, uint64_t max_size, uint64_t& spent) {
  if (entry.uncompressed_size > held) return Error::Other(kUnexpectedEof);
  Result<std::string> out = Allocate(entry.uncompressed_size, max_size);
  if (!out.ok()) return out;
  // All of it is spent: the data are read whole before the sizes are compared.
  spent = out.value.size();
  if (Error e = src.ReadAt(data_offset, out.value.data(), out.value.size())) {
    return e;
  }
  if (entry.compressed_size > entry.uncompressed_size) {
    return Error::Other(kZipNotValid);
  }
  return out;
}

// What inflating only to check the data writes into, part after part.
constexpr size_t kCheckWindow = size_t{64} << 10;

class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&zs_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates `held` bytes from `data_offset`; the stream must give exactly
  // `size` bytes. They go into `out`, which has room for them, or, without
  // it, into a window that each part overwrites, only to learn whether the
  // data are sound.
  Error Run(ByteSource& src, int64_t data_offset, uint64_t held, size_t size, char* out) {
    if (!ok_) return Error::Other("zip: cannot start inflating");
    std::string chunk(static_cast<size_t>(std::min<uint64_t>(held, 1 << 16)), '\0');
    std::string window(out ? 0 : std::min(size, kCheckWindow), '\0');
    uint64_t read = 0;
    char spill[1];
    // Where the next bytes go; past `size`, into the spill, which no byte
    // may reach.
    auto aim = [&] {
      const size_t left = size - done_;
      char* to = left == 0 ? spill : out ? out + done_ : window.data();
      zs_.next_out = reinterpret_cast<Bytef*>(to);
      zs_.avail_out =
          static_cast<uInt>(left == 0 ? sizeof spill : std::min(left, out ? left : window.size()));
    };
    aim();
    for (;;) {
      if (zs_.avail_in == 0 && read < held) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(held - read, chunk.size()));
        if (Error e = src.ReadAt(data_offset + static_cast<int64_t>(read), chunk.data(), n)) {
          return e;
        }
        read += n;
        zs_.next_in = reinterpret_cast<Bytef*>(chunk.data());
        zs_.avail_in = static_cast<uInt>(n);
      }
      const uInt room = zs_.avail_out;
      int ret = inflate(&zs_, Z_NO_FLUSH);
      if (done_ == size && zs_.avail_out == 0) return Error::Other(kZipNotValid);
      done_ += room - zs_.avail_out;
      if (ret == Z_STREAM_END) break;
      if (ret == Z_BUF_ERROR && zs_.avail_in == 0 && read >= held) {
        return Error::Other(kUnexpectedEof);
      }
      if (ret != Z_OK && ret != Z_BUF_ERROR) return Error::Other("flate: corrupt input");
      if (zs_.avail_out == 0) aim();
    }
    if (done_ != size) return Error::Other(kUnexpectedEof);
    return {};
  }

  // The bytes inflated so far, never more than the size asked for.
  uint64_t produced() const { return done_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
  size_t done_ = 0;
};

// Deflated data are inflated twice: first only to learn that they give
// exactly the declared size, then into a buffer of that size, so that a
// size they only claim is never allocated. What is spent is the further of
// the two passes, as far into the content as either came.
Result<std::string> ReadDeflated(ByteSource& src, const ZipEntry& entry, int64_t data_offset,
                                 uint64_t held, uint64_t max_size, uint64_t& spent) {
  if (entry.uncompressed_size > held * kMaxInflateRatio + kMaxInflateRatio) {
    return Error::Other(kUnexpectedEof);
  }
  if (entry.uncompressed_size > max_size) return Error::Other(kZipTooLarge);
  const size_t size = static_cast<size_t>(entry.uncompressed_size);
  Inflater check;
  Error checked = check.Run(src, data_offset, held, size, nullptr);
  spent = check.produced();
  if (checked) return checked;
  std::string out(size, '\0');
  Inflater fill;
  if (Error e = fill.Run(src, data_offset, held, size, out.data())) {
    spent = std::max(spent, fill.produced());
    return e;
  }
  return out;
}

Result<std::string> ReadData(ByteSource& src, const ZipEntry& entry, int64_t data_offset,
                             uint64_t max_size, uint64_t& spent) {
  // What the source really holds of the entry's data.
  uint64_t left = data_offset >= 0 && data_offset <= src.size()
                      ? static_cast<uint64_t>(src.size() - data_offset)
                      : 0;
  uint64_t held = std::min(entry.compressed_size, left);
  try {
    switch (entry.method) {
      case 0: return ReadStored(src, entry, data_offset, held, max_size, spent);
      case 8: return ReadDeflated(src, entry, data_offset, held, max_size, spent);
      default: return Error::Other(kZipUnsupportedMethod);
    }
  } catch (const std::bad_alloc&) {
    return Error::Other(kOutOfMemory);
  }
}

}  // namespace

uint64_t ZipHeaderCharge(uint64_t name_len, uint64_t extra_len, uint64_t comment_len) {
  return kCentralLen + 3 * name_len + extra_len + comment_len;
}

Result<std::vector<ZipEntry>> ReadZipDirectory(ByteSource& src, ZipRecords* records,
                                               uint64_t budget) {
  const int64_t size = src.size();
  std::string block;
  int64_t end_at = -1;
  for (int64_t want : {int64_t{1024}, int64_t{65 * 1024}}) {
    int64_t len = std::min(want, size);
    block.resize(static_cast<size_t>(len));
    if (Error e = src.ReadAt(size - len, block.data(), block.size())) return e;
    int64_t p = FindEndRecord(block);
    if (p >= 0) {
      block.erase(0, static_cast<size_t>(p));
      end_at = size - len + p;
      break;
    }
    if (len == size) break;
  }
  if (end_at < 0) return Error::Other(kZipNotValid);

  const uint16_t count = Get16(block.data() + 10);
  const int64_t directory = Get32(block.data() + 16);
  if (directory >= size) return Error::Other(kZipNotValid);

  std::vector<ZipEntry> entries;
  entries.reserve(std::min<int64_t>(count, (size - directory) / kCentralLen));
  int64_t at = directory;
  uint64_t charged = 0;
  uint32_t left_out = 0;
  for (int i = 0; i < count; ++i) {
    Result<CentralHeader> c = ReadCentralHeader(src, at);
    if (!c.ok()) return c.err;
    const uint64_t charge =
        ZipHeaderCharge(c.value.name_len, c.value.extra_len, c.value.comment_len);
    if (left_out == 0 && charge <= budget - charged) {
      if (Error e = ReadNameAndMark(src, at, c.value)) return e;
      charged += charge;
      entries.push_back(std::move(c.value.entry));
    } else {
      ++left_out;
    }
    at += static_cast<int64_t>(c.value.length());
    if (at > size) return Error::Other(kUnexpectedEof);
  }
  if (records) {
    const int64_t comment_len = Get16(block.data() + 20);
    records->directory = {directory, at};
    records->end_record = {end_at, end_at + static_cast<int64_t>(kEndLen) + comment_len};
    records->charged = charged;
    records->left_out = left_out;
  }
  return entries;
}

Result<int64_t> OpenZipEntry(ByteSource& src, const ZipEntry& entry) {
  char h[kLocalLen];
  if (Error e = src.ReadAt(entry.header_offset, h, sizeof h)) return e;
  if (Get32(h) != kLocalSignature) return Error::Other(kZipNotValid);
  if (entry.method != 0 && entry.method != 8) {
    return Error::Other(kZipUnsupportedMethod);
  }
  return entry.header_offset + static_cast<int64_t>(kLocalLen) + Get16(h + 26) + Get16(h + 28);
}

ByteSpan ZipEntrySpan(const ZipEntry& entry, int64_t data_offset) {
  return {entry.header_offset, data_offset + static_cast<int64_t>(entry.compressed_size)};
}

Result<std::string> ReadZipEntry(ByteSource& src, const ZipEntry& entry, int64_t data_offset,
                                 uint64_t max_size, uint64_t* spent) {
  uint64_t produced = 0;
  Result<std::string> out = ReadData(src, entry, data_offset, max_size, produced);
  if (spent) *spent = out.ok() ? 0 : produced;
  return out;
}
