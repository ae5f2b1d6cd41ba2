#include "box/box_index.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "base/text.h"
#include "box/archive.h"
#include "box/byte_source.h"
#include "box/exe_regions.h"
#include "box/span_set.h"
#include "platform/platform.h"

namespace {

constexpr char kOverlap[] = "zip: entry overlaps another entry or the central directory";

struct Found {
  std::unique_ptr<WindowSource> source;
  std::vector<ZipEntry> entries;
  ZipRecords records;
};

// The first way that reads as an archive: the whole file, then the regions of
// the executable format, each with offsets counting from its own start. Its
// directory is kept as far as `budget` has room.
std::optional<Found> FindArchive(ByteSource& file, uint64_t budget) {
  std::vector<Region> ways = {{0, file.size()}};
  for (const Region& r : ExecutableRegions(file)) ways.push_back(r);
  for (const Region& r : ways) {
    auto source = std::make_unique<WindowSource>(file, r.offset, r.length);
    ZipRecords records;
    Result<std::vector<ZipEntry>> entries = ReadZipDirectory(*source, &records, budget);
    if (entries.ok()) return Found{std::move(source), std::move(entries.value), records};
  }
  return std::nullopt;
}

// What reading one entry's content leaves for the next: the bytes of the
// archive taken so far, and what is held: the directory's charge, then the
// content read, and what reading damaged entries produced before they failed.
struct ContentScan {
  ByteSource& src;
  const ScanLimits& limits;
  const LogFn& log;
  SpanSet taken;
  uint64_t held = 0;
};

// The archive's own records are taken before any entry. A crafted directory
// may run into the end record; the two are then one span.
SpanSet RecordsTaken(const ZipRecords& r) {
  SpanSet taken;
  taken.Claim(r.directory);
  if (!taken.Claim(r.end_record)) {
    taken = SpanSet();
    taken.Claim({std::min(r.directory.begin, r.end_record.begin),
                 std::max(r.directory.end, r.end_record.end)});
  }
  return taken;
}

// The content of a file that has bytes to read, or the diagnostic line that
// tells why it has none.
Result<std::string> ReadContent(ContentScan& scan, const ZipEntry& z) {
  auto opening = [&](const std::string& why) {
    return Error::Other("error opening appended file " + z.name + ": " + why);
  };
  auto reading = [&](const std::string& why) {
    return Error::Other("error reading data for appended file " + z.name + ": " + why);
  };
  Result<int64_t> data = OpenZipEntry(scan.src, z);
  if (!data.ok()) return opening(data.err.text);
  const ByteSpan span = ZipEntrySpan(z, data.value);
  // Data that the file does not hold whole can never be read whole.
  if (span.end > scan.src.size()) return reading(kUnexpectedEof);
  if (!scan.taken.Claim(span)) return opening(kOverlap);
  // A size over the bound for one entry is the reader's to refuse.
  const uint64_t size = z.uncompressed_size;
  if (size <= scan.limits.entry_bytes && size > scan.limits.total_bytes - scan.held) {
    return reading("zip: central directory and content of all files over " +
                   std::to_string(scan.limits.total_bytes) + " bytes");
  }
  uint64_t spent = 0;
  Result<std::string> bytes =
      ReadZipEntry(scan.src, z, data.value, scan.limits.entry_bytes, &spent);
  if (!bytes.ok()) {
    // What damage took to show counts as if it were kept, so that damaged
    // entries cost start time by the archive's size, not by how many there
    // are. It never passes what the check above left.
    scan.held += spent;
    return reading(bytes.err.text);
  }
  return bytes;
}

void FillContent(ContentScan& scan, const ZipEntry& z, BoxEntry& entry) {
  if (z.uncompressed_size == 0) {
    entry.content = std::make_shared<const std::string>();
    return;
  }
  // Running out of memory is this entry's damage; what it took is given back
  // by the time the handler runs.
  try {
    Result<std::string> bytes = ReadContent(scan, z);
    if (!bytes.ok()) {
      scan.log(bytes.err.text);
      return;
    }
    entry.content = std::make_shared<const std::string>(std::move(bytes.value));
    scan.held += entry.content->size();
  } catch (const std::bad_alloc&) {
    scan.log("error reading data for appended file " + z.name + ": out of memory");
  }
}

BoxIndex Build(Found& found, Time now, const LogFn& log, const ScanLimits& limits) {
  ContentScan scan{*found.source, limits, log, RecordsTaken(found.records), found.records.charged};
  if (uint32_t left_out = found.records.left_out) {
    const size_t count = found.entries.size() + left_out;
    log("error reading appended archive: zip: central directory over " +
        std::to_string(limits.total_bytes) + " bytes; the last " + std::to_string(left_out) +
        " of " + std::to_string(count) + " entries left out");
  }
  std::map<std::string, std::shared_ptr<Box>, std::less<>> boxes;
  for (ZipEntry& z : found.entries) {
    std::string name = z.name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    name.erase(0, name.find_first_not_of('/'));
    size_t slash = name.find('/');
    std::string box_name = name.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : name.substr(slash + 1);

    std::shared_ptr<Box>& box = boxes[box_name];
    if (!box) box = std::make_shared<Box>();

    auto entry = std::make_shared<BoxEntry>();
    entry->size = z.uncompressed_size;
    entry->dos_time = z.dos_time;
    entry->dos_date = z.dos_date;
    entry->version_made_by = z.version_made_by;
    entry->external_attrs = z.external_attrs;
    if (z.dir_mark) {
      entry->is_dir = true;
      entry->stat_name = BaseName(z.name);
      entry->mtime = now;
    } else {
      FillContent(scan, z, *entry);
    }
    // The index keeps the name; the directory's copy is not needed again.
    entry->stored_name = std::move(z.name);
    box->entries[path] = entry;

    if (!path.empty()) {
      size_t last = path.rfind('/');
      std::string parent = last == std::string::npos ? "" : path.substr(0, last);
      auto it = box->entries.find(parent);
      if (it != box->entries.end()) it->second->children.push_back(entry);
    }
  }
  BoxIndex index;
  for (auto& [name, box] : boxes) index.boxes.emplace(name, std::move(box));
  return index;
}

}  // namespace

BoxIndex ScanArchiveFile(const std::string& path, Time now, const LogFn& log,
                         const ScanLimits& limits) {
  Result<std::unique_ptr<FileSource>> file = FileSource::Open(path);
  if (!file.ok()) return {};
  std::optional<Found> found = FindArchive(*file.value, limits.total_bytes);
  if (!found) return {};
  return Build(*found, now, log, limits);
}

BoxIndex ScanRunningExecutable(Time now, const LogFn& log, const ScanLimits& limits) {
  std::optional<std::string> path = platform::ExecutablePath();
  if (!path) return {};
  return ScanArchiveFile(platform::CleanFilePath(*path), now, log, limits);
}
