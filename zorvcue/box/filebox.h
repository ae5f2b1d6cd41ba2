// The read-only file tree that the HTTP service serves: a box of the appended
// archive held in memory, or a directory of the file system.
#ifndef ZORV_BOX_FILEBOX_H_
#define ZORV_BOX_FILEBOX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_types.h"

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

class FileBox {
 public:
  virtual ~FileBox() = default;
  virtual Result<std::unique_ptr<File>> Open(std::string_view name) const = 0;
  // Descriptors of the process that each open file holds: none for a box in
  // memory.
  virtual size_t DescriptorsPerFile() const { return 0; }
};

#endif  // ZORV_BOX_FILEBOX_H_
