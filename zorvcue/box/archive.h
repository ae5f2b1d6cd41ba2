// ZIP reading over a byte source: the end record, the central directory and
// the data of one entry. Offsets count from the source's first byte.
#ifndef ZORV_BOX_ARCHIVE_H_
#define ZORV_BOX_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "box/byte_source.h"
#include "box/span_set.h"

inline constexpr char kZipNotValid[] = "zip: not a valid zip file";
inline constexpr char kZipUnsupportedMethod[] = "zip: unsupported compression algorithm";
inline constexpr char kZipTooLarge[] = "zip: entry too large";
inline constexpr char kOutOfMemory[] = "out of memory";

// The largest content an entry may declare. Everything is held in memory, so
// a bigger size is taken for damage rather than allocated.
inline constexpr uint64_t kMaxEntrySize = uint64_t{1} << 30;

// One header of the central directory, without what the launcher does not
// use: the extra field is skipped, and of the comment only whether it marks
// a directory is kept.
struct ZipEntry {
  std::string name;       // as stored
  bool dir_mark = false;  // the comment is exactly "dir"
  uint16_t version_made_by = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t external_attrs = 0;
  int64_t header_offset = 0;  // of the local header
};

// The bytes that the archive's own records take, and what keeping the
// directory's headers cost.
struct ZipRecords {
  ByteSpan directory;     // every header read
  ByteSpan end_record;    // with its comment
  uint64_t charged = 0;   // by the headers kept (ZipHeaderCharge)
  uint32_t left_out = 0;  // headers that the budget had no room for
};

// What keeping one central header counts for: the header as stored, with
// its name, extra field and comment, and its name twice more, for the other
// forms a reader keeps it in (the box index: a path, a directory's name).
uint64_t ZipHeaderCharge(uint64_t name_len, uint64_t extra_len, uint64_t comment_len);

// The central directory of `src` read as a ZIP archive: the end record is
// sought in the last 1,024 bytes, then in the last 66,560; the directory's
// offset must lie inside `src`, and every header that the end record
// announces must be there. Fails with kZipNotValid or a read error. Headers
// are kept in order while their charges together stay within `budget`; from
// the first that would pass it on, headers are only checked to be there.
// With `records`, also gives where the directory and the end record lie,
// the charge of the headers kept and how many were left out.
Result<std::vector<ZipEntry>> ReadZipDirectory(ByteSource& src, ZipRecords* records = nullptr,
                                               uint64_t budget = UINT64_MAX);

// Opens an entry's data: checks the local header's signature and the method,
// and gives the offset at which the data begin.
Result<int64_t> OpenZipEntry(ByteSource& src, const ZipEntry& entry);

// The bytes an entry takes as its central header records it: from its local
// header to the end of its data, which begin at `data_offset`.
ByteSpan ZipEntrySpan(const ZipEntry& entry, int64_t data_offset);

// Reads the data that begin at `data_offset` into one buffer of exactly the
// entry's uncompressed size, inflating deflated data. The CRC is not checked.
// Data that end early, or a size the data cannot hold, fail with
// kUnexpectedEof; data that go on past the size fail with kZipNotValid; a
// size over `max_size` fails with kZipTooLarge before anything is allocated;
// memory that runs out fails with kOutOfMemory. Stored data, already known
// to be there, get their buffer at once. Deflated data are first inflated
// into a 64 KiB window only to check that they give exactly the declared
// size, and get their buffer only then: damage costs the time to inflate up
// to it, and no memory. With `spent`, also gives how many bytes of content
// reading produced (inflated, or stored bytes read) before a failure showed,
// never more than the declared size; 0 when the content is given.
Result<std::string> ReadZipEntry(ByteSource& src, const ZipEntry& entry, int64_t data_offset,
                                 uint64_t max_size = kMaxEntrySize, uint64_t* spent = nullptr);

#endif  // ZORV_BOX_ARCHIVE_H_
