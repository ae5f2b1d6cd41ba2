/*
 * Reads for the three byte sources are bounds-checked the same way: each ReadAt first checks the
 * range against its own size with Covers, so a range past the end fails with kUnexpectedEof before
 * any bytes move. A window then shifts the offset and hands the read to its base, which checks
 * again.
 */
#include "box/byte_source.h"

#include <cstdint>
#include <cstring>
#include <filesystem>

bool ByteSource::Covers(int64_t off, size_t len) const {
  if (off < 0 || off > size()) return false;
  // Comparing against size() - off keeps off + len from overflowing: with size 16 and off 10, len
  // may be at most 6.
  return len <= static_cast<uint64_t>(size() - off);
}

Result<std::unique_ptr<FileSource>> FileSource::Open(const std::string& path) {
  auto src = std::make_unique<FileSource>();
  std::filesystem::path p(std::u8string(path.begin(), path.end()));
  src->in_.open(p, std::ios::binary);
  if (!src->in_) return Error::Other("open " + path + ": cannot open file");
  src->in_.seekg(0, std::ios::end);
  std::streamoff end = src->in_.tellg();
  if (!src->in_ || end < 0) return Error::Other("open " + path + ": cannot take size");
  src->size_ = end;
  return src;
}

Error FileSource::ReadAt(int64_t off, char* buf, size_t len) {
  if (!Covers(off, len)) return Error::Other(kUnexpectedEof);
  if (len == 0) return {};
  // An earlier short read leaves the stream failed, and seekg would then do nothing.
  in_.clear();
  in_.seekg(off);
  in_.read(buf, static_cast<std::streamsize>(len));
  if (static_cast<size_t>(in_.gcount()) != len) {
    // The file shrank under us, or the system failed the read.
    bool eof = in_.eof();
    in_.clear();
    return Error::Other(eof ? kUnexpectedEof : "read error");
  }
  return {};
}

Error MemorySource::ReadAt(int64_t off, char* buf, size_t len) {
  if (!Covers(off, len)) return Error::Other(kUnexpectedEof);
  if (len) std::memcpy(buf, bytes_.data() + off, len);
  return {};
}

Error WindowSource::ReadAt(int64_t off, char* buf, size_t len) {
  if (!Covers(off, len) || offset_ < 0 || off > INT64_MAX - offset_) {
    return Error::Other(kUnexpectedEof);
  }
  return base_.ReadAt(offset_ + off, buf, len);
}
