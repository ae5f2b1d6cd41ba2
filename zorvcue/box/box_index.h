// The box index: every box of the appended archive, read into memory once at
// start-up, and only read afterwards.
#ifndef ZORV_BOX_BOX_INDEX_H_
#define ZORV_BOX_BOX_INDEX_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "box/archive.h"
#include "box/filebox.h"

// Where the scan reports entries it could not read; one message per call,
// without its line feed.
using LogFn = std::function<void(std::string_view)>;

struct BoxEntry {
  // From the central directory.
  std::string stored_name;
  uint64_t size = 0;  // uncompressed
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint16_t version_made_by = 0;
  uint32_t external_attrs = 0;

  bool is_dir = false;
  // Directories: the last component of the stored name, the time the scan
  // reached the entry, and the entries filed under it, in archive order.
  std::string stat_name;
  Time mtime{};
  std::vector<std::shared_ptr<const BoxEntry>> children;
  // Files: all the bytes, or null when they could not be read at start.
  std::shared_ptr<const std::string> content;
};

struct Box {
  // Keyed by the path inside the box, components joined with "/"; the root
  // directory is "".
  std::map<std::string, std::shared_ptr<BoxEntry>, std::less<>> entries;
};

struct BoxIndex {
  std::map<std::string, std::shared_ptr<const Box>, std::less<>> boxes;
};

// What the scan may hold in memory, where everything it reads stays for the
// life of the process. An entry that would go past a bound is damage.
struct ScanLimits {
  uint64_t entry_bytes = kMaxEntrySize;  // the content of one entry
  // The central directory, each header counted as ZipHeaderCharge says, and
  // the content of all entries together, with what reading an entry that
  // turned out damaged produced before it failed. Headers come first: those
  // past the bound are left out of the index, and content gets what the rest
  // leave.
  uint64_t total_bytes = kMaxEntrySize;
};

// Builds the index from the archive that the file at `path` carries: the
// whole file read as one archive, else each section or segment of an ELF, PE
// or Mach-O file and then the bytes after them. Directories take `now` as
// their time. Unreadable entries are reported through `log` and kept without
// content, and headers left out for want of room in one line; a file
// without an archive gives an empty index and no report.
// Each byte of the archive feeds at most one entry: an entry whose local
// header or data share bytes with an entry read before it, or with the
// central directory or the end record, is damage too.
BoxIndex ScanArchiveFile(const std::string& path, Time now, const LogFn& log,
                         const ScanLimits& limits = {});

// The same over the running executable; an empty index when its path cannot
// be had.
BoxIndex ScanRunningExecutable(Time now, const LogFn& log, const ScanLimits& limits = {});

#endif  // ZORV_BOX_BOX_INDEX_H_
