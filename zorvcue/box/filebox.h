// The read-only file tree that the HTTP service serves: a box of the appended
// archive held in memory, or a directory of the file system.
#ifndef ZORV_BOX_FILEBOX_H_
#define ZORV_BOX_FILEBOX_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

using Time = std::chrono::system_clock::time_point;

struct StatRecord {
  std::string name;
  int64_t size = 0;
  Time mtime{};
  uint32_t mode = 0;  // Unix-style type and permission bits
  bool is_dir = false;
};

enum class Whence { kStart, kCurrent, kEnd };

struct ReadResult {
  size_t n = 0;
  bool eof = false;
  Error err;
};

// One open of one name. Never shared between requests.
class File {
 public:
  virtual ~File() = default;
  virtual Result<StatRecord> Stat() = 0;
  virtual ReadResult Read(char* buf, size_t len) = 0;
  virtual Result<int64_t> Seek(int64_t offset, Whence whence) = 0;
  // Stat records of a directory's children; `count` <= 0 asks for all.
  virtual Result<std::vector<StatRecord>> List(int count) = 0;
  virtual Error Close() = 0;
  // The whole content when it lies in memory (and the file is open), so that
  // it can be sent without copying; null otherwise.
  virtual const std::string* Memory() const { return nullptr; }
};

// The failure of operation `op` on the file `name`, as in "read index.html:
// file is closed"; a cause that is an error keeps its kind.
inline Error FileOpError(std::string_view op, std::string_view name, std::string_view cause) {
  return Error::Other(std::string(op) + " " + std::string(name) + ": " + std::string(cause));
}
inline Error FileOpError(std::string_view op, std::string_view name, const Error& cause) {
  return Error(cause.kind, std::string(op) + " " + std::string(name) + ": " + cause.text);
}

class FileBox {
 public:
  virtual ~FileBox() = default;
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
  // Descriptors of the process that each open file holds: none for a box in
  // memory.
  virtual size_t DescriptorsPerFile() const { return 0; }
};

#endif  // ZORV_BOX_FILEBOX_H_
