// What a file is said to be and where a seek counts from, in the same terms
// for the file boxes and for the system's files beneath them.
#ifndef ZORV_BASE_FILE_TYPES_H_
#define ZORV_BASE_FILE_TYPES_H_

#include <cstdint>
#include <string>

#include "base/time.h"

struct StatRecord {
  std::string name;
  int64_t size = 0;
  Time mtime{};
  uint32_t mode = 0;  // Unix-style type and permission bits
  bool is_dir = false;
};

enum class Whence { kStart, kCurrent, kEnd };

#endif  // ZORV_BASE_FILE_TYPES_H_
