/*
 * Scans a file, here usually the running executable, for a zip archive and builds the index of
 * boxes served from it. FindArchive reads the zip directory through a WindowSource over the whole
 * file and then over each region ExecutableRegions gives, so entry offsets count from the window's
 * start. Build groups the entries by their first path component into boxes, reads the data of each
 * file into memory, and links each entry to a parent already seen. CleanFilePath normalises the
 * executable's path lexically before it is opened.
 */
#include "box_index.h"

#include <optional>

#include "archive.h"
#include "byte_source.h"
#include "exe_regions.h"
#include "platform/platform.h"

namespace {

struct Found {
  std::unique_ptr<WindowSource> source;
  std::vector<ZipEntry> entries;
};

// The first way that reads as an archive: the whole file, then the regions of
// the executable format, each with offsets counting from its own start.
std::optional<Found> FindArchive(ByteSource& file) {
  // The whole file is tried first, so a plain archive is found before any region is tried.
  std::vector<Region> ways = {{0, file.size()}};
  for (const Region& r : ExecutableRegions(file)) ways.push_back(r);
  for (const Region& r : ways) {
    auto source = std::make_unique<WindowSource>(file, r.offset, r.length);
    Result<std::vector<ZipEntry>> entries = ReadZipDirectory(*source);
    if (entries.ok()) return Found{std::move(source), std::move(entries.value)};
  }
  return std::nullopt;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

std::string LastComponent(std::string_view name) {
  while (!name.empty() && IsSeparator(name.back())) name.remove_suffix(1);
  // Trailing separators are dropped first, so "a/b/" gives "b".
  size_t i = name.size();
  while (i > 0 && !IsSeparator(name[i - 1])) --i;
  return std::string(name.substr(i));
}

void ReadContent(ByteSource& src, const ZipEntry& z, BoxEntry& entry,
                 const LogFn& log) {
  // An empty entry gets an empty string without its data being opened, so it still opens as an
  // empty file.
  if (z.uncompressed_size == 0) {
    entry.content = std::make_shared<const std::string>();
    return;
  }
  Result<int64_t> data = OpenZipEntry(src, z);
  // On failure content stays null. The error is logged here, and MemBox::Open later fails for that
  // path.
  if (!data.ok()) {
    log("error opening appended file " + z.name + ": " + data.err.text);
    return;
  }
  Result<std::string> bytes = ReadZipEntry(src, z, data.value);
  if (!bytes.ok()) {
    log("error reading data for appended file " + z.name + ": " + bytes.err.text);
    return;
  }
  entry.content = std::make_shared<const std::string>(std::move(bytes.value));
}

BoxIndex Build(ByteSource& src, const std::vector<ZipEntry>& entries, Time now,
               const LogFn& log) {
  std::map<std::string, std::shared_ptr<Box>, std::less<>> boxes;
  for (const ZipEntry& z : entries) {
    std::string name = z.name;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    // Leading slashes go after backslashes are converted. For example, "\app\x.js" becomes
    // "app/x.js", which is box "app" with path "x.js". A name with no slash, such as "app", names
    // the root of box "app".
    name.erase(0, name.find_first_not_of('/'));
    size_t slash = name.find('/');
    std::string box_name = name.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : name.substr(slash + 1);

    std::shared_ptr<Box>& box = boxes[box_name];
    if (!box) {
      box = std::make_shared<Box>();
      box->name = box_name;
    }

    auto entry = std::make_shared<BoxEntry>();
    entry->stored_name = z.name;
    entry->size = z.uncompressed_size;
    entry->dos_time = z.dos_time;
    entry->dos_date = z.dos_date;
    entry->version_made_by = z.version_made_by;
    entry->external_attrs = z.external_attrs;
    // A zip comment of "dir" marks a directory. It gets its name's last component for stat and the
    // scan time as its time, and no content is read.
    if (z.comment == "dir") {
      entry->is_dir = true;
      entry->stat_name = LastComponent(z.name);
      entry->mtime = now;
    } else {
      ReadContent(src, z, *entry, log);
    }
    // A later entry with the same path replaces the earlier one in the lookup.
    box->entries[path] = entry;

    if (!path.empty()) {
      size_t last = path.rfind('/');
      std::string parent = last == std::string::npos ? "" : path.substr(0, last);
      auto it = box->entries.find(parent);
      // The parent is the text before the last slash, or "" for the root. It is linked only if it
      // was already added, so a child that comes before its parent in the archive is not listed.
      if (it != box->entries.end()) it->second->children.push_back(entry);
    }
  }
  BoxIndex index;
  for (auto& [name, box] : boxes) index.boxes.emplace(name, std::move(box));
  return index;
}

}  // namespace

BoxIndex ScanArchiveFile(const std::string& path, Time now, const LogFn& log) {
  Result<std::unique_ptr<FileSource>> file = FileSource::Open(path);
  // Any failure to open or find an archive gives an empty index without logging.
  if (!file.ok()) return {};
  std::optional<Found> found = FindArchive(*file.value);
  if (!found) return {};
  return Build(*found->source, found->entries, now, log);
}

BoxIndex ScanRunningExecutable(Time now, const LogFn& log) {
  std::optional<std::string> path = platform::ExecutablePath();
  if (!path) return {};
  return ScanArchiveFile(CleanFilePath(*path), now, log);
}

std::string CleanFilePath(std::string_view path) {
#ifdef _WIN32
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  const char kSep = '\\';
  // A drive ("C:") or a share ("\\server\share") stays as it is.
  size_t volume = 0;
  // A drive prefix such as "C:" is kept as it is.
  if (path.size() >= 2 && path[1] == ':') {
    volume = 2;
  } else if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2])) {
    // For a share, the two leading separators, the server name, one separator and the share name
    // are kept. For example, "\\srv\share\a\..\b" becomes "\\srv\share\b".
    volume = 2;
    for (int parts = 0; parts < 2 && volume < path.size(); ++parts) {
      while (volume < path.size() && !sep(path[volume])) ++volume;
      if (parts == 0 && volume < path.size()) ++volume;
    }
  }
#else
  auto sep = [](char c) { return c == '/'; };
  const char kSep = '/';
  size_t volume = 0;
#endif
  std::string out(path.substr(0, volume));
  for (char& c : out) {
    // Separators inside the kept volume are converted to kSep.
    if (sep(c)) c = kSep;
  }
  path.remove_prefix(volume);
  const bool rooted = !path.empty() && sep(path[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && sep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !sep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    // ".." removes the previous part unless that part is also "..". Above a root it is dropped,
    // and in a relative path it is kept. For example, "a/../../b" gives "../b", while "/../b"
    // gives "/b".
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);
    }
  }
  if (rooted) out += kSep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += kSep;
    out += parts[k];
  }
  // A path that reduces to nothing becomes ".".
  if (out.empty()) out.push_back('.');
  return out;
}
