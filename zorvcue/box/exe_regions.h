// The parts of an executable file where an archive may sit: the file bytes of
// each section (ELF, PE) or segment (Mach-O), then whatever follows them.
#ifndef ZORV_BOX_EXE_REGIONS_H_
#define ZORV_BOX_EXE_REGIONS_H_

#include <cstdint>
#include <vector>

#include "box/byte_source.h"

struct Region {
  int64_t offset = 0;
  int64_t length = 0;
  bool operator==(const Region&) const = default;
};

// For an ELF, PE or Mach-O file: the regions of its sections that occupy file
// bytes (Mach-O: its segments) in the order of its tables, then the bytes
// from the end of the region that ends last to the end of the file. A region
// may reach past the end of the file as its headers declare it. Empty when
// the file is none of these or its headers cannot be read.
std::vector<Region> ExecutableRegions(ByteSource& file);

#endif  // ZORV_BOX_EXE_REGIONS_H_
