/*
 * Serves the files of one directory on disk through the FileBox interface. Open cleans the
 * requested name, appends it to the stored directory, checks its type with links followed, and
 * hands back a DiskDir for a directory or a DiskFile around an opened binary stream for a regular
 * file. Both kinds build their metadata with StatPath and turn system errors into error kinds with
 * FromSystem. Once closed, an object fails every later call, a second Close included.
 */
#include "dirbox.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "clean_path.h"

namespace fs = std::filesystem;

namespace {

// Built from a u8string so that the bytes are taken as UTF-8 and not in the platform's narrow
// encoding.
fs::path PathOf(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Only the last component, as UTF-8 bytes: records and error texts show "b.txt" for
// "/srv/a/b.txt", never the full disk path.
std::string NameOf(const fs::path& p) {
  std::u8string s = p.filename().u8string();
  return std::string(s.begin(), s.end());
}

// A missing entry and a file standing where a directory is needed (as in "a.txt/x") both count as
// not found; access and permission refusals as permission; everything else as other.
Error FromSystem(const std::string& op, const std::string& name, std::error_code ec) {
  std::string text = op + " " + name + ": " + ec.message();
  if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
    return Error::NotFound(text);
  }
  if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
    return Error(ErrKind::kPermission, text);
  }
  return Error::Other(text);
}

Error Failed(std::string_view op, const std::string& name, std::string_view cause) {
  return Error::Other(std::string(op) + " " + name + ": " + std::string(cause));
}

// Mode is the permission bits plus a Unix type code, so a regular file with 0644 gives 0100644;
// other types get their permissions alone. A failed size query leaves the size at its default.
Result<StatRecord> StatPath(const fs::path& p, bool follow) {
  std::error_code ec;
  fs::file_status st = follow ? fs::status(p, ec) : fs::symlink_status(p, ec);
  if (ec) return FromSystem("stat", NameOf(p), ec);
  StatRecord rec;
  rec.name = NameOf(p);
  rec.mode = static_cast<uint32_t>(st.permissions()) & 07777;
  switch (st.type()) {
    case fs::file_type::regular: rec.mode |= 0100000; break;
    case fs::file_type::directory: rec.mode |= 0040000; break;
    case fs::file_type::symlink: rec.mode |= 0120000; break;
    default: break;
  }
  rec.is_dir = st.type() == fs::file_type::directory;
  if (st.type() == fs::file_type::regular) {
    uintmax_t size = fs::file_size(p, ec);
    if (!ec) rec.size = static_cast<int64_t>(size);
  }
  // Timing an unfollowed link would report its target's time, so the link keeps no mtime; the
  // clock's zero value is likewise taken as no time.
  fs::file_time_type t = follow || st.type() != fs::file_type::symlink
                             ? fs::last_write_time(p, ec)
                             : fs::file_time_type{};
  if (!ec && t != fs::file_time_type{}) {
    rec.mtime = std::chrono::time_point_cast<Time::duration>(
        std::chrono::file_clock::to_sys(t));
  }
  return rec;
}

class DiskFile : public File {
 public:
  DiskFile(fs::path path, std::ifstream in) : path_(std::move(path)), in_(std::move(in)) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    return StatPath(path_, true);
  }

  // A short read at end of file sets the stream's fail and end flags; they are cleared so later
  // reads and seeks work, and only the bad flag counts as an error. End of file is reported only
  // by a read that returns nothing.
  ReadResult Read(char* buf, size_t len) override {
    if (!open_) return {0, false, Failed("read", NameOf(path_), "file is closed")};
    if (len == 0) return {};
    in_.read(buf, static_cast<std::streamsize>(len));
    size_t n = static_cast<size_t>(in_.gcount());
    bool bad = in_.bad();
    in_.clear();
    if (bad) return {n, false, Failed("read", NameOf(path_), "input/output error")};
    return {n, n == 0, {}};
  }

  // Flags are cleared first so a stream left at end of file by a read can still seek. A failed
  // tellg gives -1 and is refused as out of range; with the end at 100, offset -10 lands at 90 and
  // offset -200 is refused.
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    std::string name = NameOf(path_);
    if (!open_) return Failed("seek", name, "file is closed");
    in_.clear();
    int64_t base;
    switch (whence) {
      case Whence::kStart: base = 0; break;
      case Whence::kCurrent: base = static_cast<int64_t>(in_.tellg()); break;
      case Whence::kEnd:
        in_.seekg(0, std::ios::end);
        base = static_cast<int64_t>(in_.tellg());
        break;
      default: return Failed("seek", name, "invalid whence");
    }
    if (base < 0 || (offset > 0 && base > INT64_MAX - offset)) {
      in_.clear();
      return Failed("seek", name, "position out of range");
    }
    if (base + offset < 0) return Failed("seek", name, "negative position");
    in_.seekg(base + offset);
    if (!in_) {
      in_.clear();
      return Failed("seek", name, "input/output error");
    }
    return base + offset;
  }

  // A regular file never lists.
  Result<std::vector<StatRecord>> List(int) override {
    return Failed("readdir", NameOf(path_), "not a directory");
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    open_ = false;
    in_.close();
    return {};
  }

 private:
  fs::path path_;
  std::ifstream in_;
  bool open_ = true;
};

// Keeps no handle open; each List reads the directory afresh.
class DiskDir : public File {
 public:
  explicit DiskDir(fs::path path) : path_(std::move(path)) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    return StatPath(path_, true);
  }

  ReadResult Read(char*, size_t) override {
    return {0, false, Failed("read", NameOf(path_), open_ ? "is a directory" : "file is closed")};
  }

  Result<int64_t> Seek(int64_t, Whence) override {
    return Failed("seek", NameOf(path_), open_ ? "is a directory" : "file is closed");
  }

  // Entries as the system lists them, links not followed.
  Result<std::vector<StatRecord>> List(int count) override {
    // A count of zero or below lists everything, otherwise at most count entries, in the order the
    // iterator yields them.
    if (!open_) return Failed("readdir", NameOf(path_), "file is closed");
    std::vector<StatRecord> out;
    std::error_code ec;
    fs::directory_iterator it(path_, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (count > 0 && out.size() >= static_cast<size_t>(count)) break;
      Result<StatRecord> rec = StatPath(it->path(), false);
      if (rec.ok()) out.push_back(std::move(rec.value));  // gone meanwhile
    }
    // An iteration error drops the entries gathered so far.
    if (ec) return FromSystem("readdir", NameOf(path_), ec);
    return out;
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    open_ = false;
    return {};
  }

 private:
  fs::path path_;
  bool open_ = true;
};

}  // namespace

// Trailing separators are stripped but a lone "/" is kept, so "/srv/www/" becomes "/srv/www" and
// the cleaned name adds exactly one separator.
DirBox::DirBox(std::string dir) : dir_(std::move(dir)) {
  while (dir_.size() > 1 && (dir_.back() == '/' || dir_.back() == '\\')) dir_.pop_back();
}

Result<std::unique_ptr<File>> DirBox::Open(std::string_view name) const {
  const std::string shown(name);
  if (name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return Error::Other("open " + shown + ": invalid character in file path");
  }
  // Joined by hand rather than with path's operator/, which would let a
  // component that looks absolute on its own ("C:x" on Windows) replace the
  // directory. The clean form has no ".." left, so nothing climbs out.
  std::string clean = CleanPath(name);
  // For example "a/../b" cleans to "/b" and opens "/srv/www/b"; the root name opens the directory
  // itself.
  std::string full = clean == "/" ? dir_ : dir_ + clean;
  fs::path path = PathOf(full);

  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec) return FromSystem("open", shown, ec);
  if (st.type() == fs::file_type::directory) {
    return std::unique_ptr<File>(std::make_unique<DiskDir>(path));
  }
  if (st.type() != fs::file_type::regular) {
    return Error::Other("open " + shown + ": not a regular file");
  }
  // errno is cleared because the stream is not bound to set it; when it stays zero the failure is
  // reported as an I/O error.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno ? errno : EIO;
    return FromSystem("open", shown, std::error_code(err, std::generic_category()));
  }
  return std::unique_ptr<File>(std::make_unique<DiskFile>(path, std::move(in)));
}
