// Random-access reading of a file, or of a part of one, without loading it.
#ifndef ZORV_BOX_BYTE_SOURCE_H_
#define ZORV_BOX_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

// Text of a read that ran past the end of its source.
inline constexpr char kUnexpectedEof[] = "unexpected EOF";

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t size() const = 0;
  // Fills all of buf[0, len) from offset `off`, or fails; a range that runs
  // past the end fails with kUnexpectedEof.
  virtual Error ReadAt(int64_t off, char* buf, size_t len) = 0;

 protected:
  // Whether [off, off + len) lies inside [0, size()).
  bool Covers(int64_t off, size_t len) const;
};

// A file opened for reading; closed when the object goes.
class FileSource : public ByteSource {
 public:
  // `path` is UTF-8.
  static Result<std::unique_ptr<FileSource>> Open(const std::string& path);
  int64_t size() const override { return size_; }
  Error ReadAt(int64_t off, char* buf, size_t len) override;

 private:
  std::ifstream in_;
  int64_t size_ = 0;
};

// Bytes held by the caller, who keeps them alive.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
  Error ReadAt(int64_t off, char* buf, size_t len) override;

 private:
  std::string_view bytes_;
};

// `length` bytes of `base` from `offset` on, read as a source of their own
// whose first byte is offset 0. Bytes the base lacks read as past the end.
class WindowSource : public ByteSource {
 public:
  WindowSource(ByteSource& base, int64_t offset, int64_t length)
      : base_(base), offset_(offset), length_(length) {}
  int64_t size() const override { return length_; }
  Error ReadAt(int64_t off, char* buf, size_t len) override;

 private:
  ByteSource& base_;
  int64_t offset_;
  int64_t length_;
};

#endif  // ZORV_BOX_BYTE_SOURCE_H_
