/*
 * Serves the files and directories of one archive box from memory. MemBox::Open strips leading
 * slashes, finds the entry by path, and returns a MemDir for a directory or a MemFile for a file
 * whose content was read. Both hold the entry through shared_ptr, so its data stays alive for as
 * long as any open of it. StatEntry builds the stat record for an entry and for each child in a
 * listing. It turns the entry's MS-DOS date and time into a Time through FromDos, and its host
 * attributes into a Unix-style mode through FileMode.
 */
#include "box/membox.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/text.h"

namespace {

// Unix file-type bits, written in octal, as in a stat mode.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeDir = 0040000;
constexpr uint32_t kTypeRegular = 0100000;

// Host systems named by the high byte of "version made by".
constexpr int kHostMsDos = 0;
constexpr int kHostUnix = 3;
constexpr int kHostNtfs = 11;
constexpr int kHostVfat = 14;
constexpr int kHostOsX = 19;

// Out-of-range fields carry over into the next larger unit, so every pair of
// values gives some time (0, 0 gives 1979-11-30).
Time FromDos(uint16_t date, uint16_t time) {
  using namespace std::chrono;
  // The year is 1980 plus the bits from 9 up, the month is bits 5 to 8, and the day is bits 0 to
  // 4. A month or day of 0 counts back through the subtraction of one.
  year_month ym = year{1980 + (date >> 9)} / January + months{((date >> 5) & 0xf) - 1};
  sys_days day = sys_days(ym / 1) + days{(date & 0x1f) - 1};
  // Hours are the top 5 bits and minutes the next 6. Seconds are stored halved in the low 5 bits,
  // so they run in steps of two.
  return day + hours{time >> 11} + minutes{(time >> 5) & 0x3f} + seconds{(time & 0x1f) * 2};
}

uint32_t FileMode(const BoxEntry& e) {
  uint32_t mode = 0;
  // The host byte decides how the attributes are read. Any host not listed leaves the mode at 0,
  // so only a trailing slash can then give the entry a type.
  switch (e.version_made_by >> 8) {
    case kHostUnix:
    // Unix-like hosts keep the whole mode in the upper 16 bits of the external attributes.
    case kHostOsX: mode = e.external_attrs >> 16; break;
    case kHostMsDos:
    case kHostNtfs:
    case kHostVfat:
      // Bit 0x10 marks a directory and bit 0x01 marks read-only, which clears the write bits. For
      // example, 0x01 alone gives 0100444.
      mode = (e.external_attrs & 0x10) ? kTypeDir | 0777 : kTypeRegular | 0666;
      if (e.external_attrs & 0x01) mode &= ~0222u;
      break;
  }
  // A trailing slash forces the directory type and keeps the permission bits.
  if (!e.stored_name.empty() && e.stored_name.back() == '/') {
    mode = (mode & ~kTypeMask) | kTypeDir;
  }
  return mode;
}

class MemFile : public File {
 public:
  explicit MemFile(std::shared_ptr<const BoxEntry> entry)
      : entry_(std::move(entry)), name_(std::string(BaseName(entry_->stored_name))) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    return StatEntry(*entry_);
  }

  ReadResult Read(char* buf, size_t len) override {
    if (!open_) return {0, false, FileOpError("read", name_, "file is closed")};
    const std::string& bytes = *entry_->content;
    const int64_t size = static_cast<int64_t>(bytes.size());
    // At or past the end, a read gives 0 bytes with eof. A seek beyond the size is allowed and
    // lands here.
    if (pos_ >= size) return {0, true, {}};
    // len is clipped to the bytes left. For example, size 10, pos_ 7 and len 100 copy 3 bytes.
    size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(len), size - pos_));
    std::memcpy(buf, bytes.data() + pos_, n);
    pos_ += static_cast<int64_t>(n);
    // A read that reaches the end still reports eof false, and only the next read reports eof.
    return {n, false, {}};
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (!open_) return FileOpError("seek", name_, "file is closed");
    int64_t base;
    switch (whence) {
      case Whence::kStart: base = 0; break;
      case Whence::kCurrent: base = pos_; break;
      case Whence::kEnd: base = static_cast<int64_t>(entry_->content->size()); break;
      default: return FileOpError("seek", name_, "invalid whence");
    }
    // Only a positive offset can overflow, since base is never negative.
    if (offset > 0 && base > INT64_MAX - offset) {
      return FileOpError("seek", name_, "position out of range");
    }
    // Positions past the end are accepted, and reads there give eof.
    if (base + offset < 0) return FileOpError("seek", name_, "negative position");
    pos_ = base + offset;
    return pos_;
  }

  Result<std::vector<StatRecord>> List(int) override {
    return FileOpError("readdir", name_, "invalid argument");
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    open_ = false;
    return {};
  }

  // Null once closed, so closed content is not handed out for sending.
  const std::string* Memory() const override { return open_ ? entry_->content.get() : nullptr; }

 private:
  std::shared_ptr<const BoxEntry> entry_;
  std::string name_;
  int64_t pos_ = 0;
  bool open_ = true;
};

// Directories have no open state: closing one always reports it closed.
class MemDir : public File {
 public:
  explicit MemDir(std::shared_ptr<const BoxEntry> entry) : entry_(std::move(entry)) {}

  Result<StatRecord> Stat() override { return StatEntry(*entry_); }

  ReadResult Read(char*, size_t) override {
    return {0, false, FileOpError("read", entry_->stat_name, "is a directory")};
  }

  Result<int64_t> Seek(int64_t, Whence) override {
    return FileOpError("seek", entry_->stat_name, "file is closed");
  }

  Result<std::vector<StatRecord>> List(int count) override {
    size_t n = entry_->children.size();
    // A count of zero or less lists every child. Children come in the order the scan linked them.
    if (count > 0) n = std::min(n, static_cast<size_t>(count));
    std::vector<StatRecord> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(StatEntry(*entry_->children[i]));
    return out;
  }

  Error Close() override { return Error::Other("already closed"); }

 private:
  std::shared_ptr<const BoxEntry> entry_;
};

}  // namespace

StatRecord StatEntry(const BoxEntry& entry) {
  StatRecord st;
  if (entry.is_dir) {
    st.name = entry.stat_name;
    st.mtime = entry.mtime;
    // Directories get a bare type with no permission bits, and the scan time as their time.
    st.mode = kTypeDir;
  } else {
    st.name = BaseName(entry.stored_name);
    st.size = static_cast<int64_t>(entry.size);
    st.mtime = FromDos(entry.dos_date, entry.dos_time);
    st.mode = FileMode(entry);
  }
  // is_dir is taken from the mode. A file entry whose name ends in "/", or whose DOS attributes
  // mark a directory, therefore stats as a directory.
  st.is_dir = (st.mode & kTypeMask) == kTypeDir;
  return st;
}

Result<std::unique_ptr<File>> MemBox::Open(std::string_view name) const {
  std::string_view path = name;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Both "" and "/" reduce to "", the key of the box's root.
  auto it = box_->entries.find(path);
  if (it == box_->entries.end()) {
    return Error::NotFound("open " + std::string(name) + ": file does not exist");
  }
  std::shared_ptr<const BoxEntry> entry = it->second;
  if (entry->is_dir) return std::unique_ptr<File>(std::make_unique<MemDir>(entry));
  // Content is null when reading it failed during the start-up scan.
  if (!entry->content) return Error::Other("error reading data from zip file");
  return std::unique_ptr<File>(std::make_unique<MemFile>(entry));
}
