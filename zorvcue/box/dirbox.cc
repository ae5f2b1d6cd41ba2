/*
 * Serves a directory of the file system as a file box. DirBox::Open checks and cleans a name,
 * opens it beneath the directory's real path through the platform, and stats it once to learn
 * whether it is a directory. It then wraps the handle in a DiskFile. DiskFile passes stat, read,
 * seek and listing on to that handle, labels errors with the base name it was given, and refuses
 * all of them once Close has run.
 */
#include "box/dirbox.h"

#include <utility>
#include <vector>

#include "base/clean_path.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

// A file or directory of the file system, opened for reading.
class DiskFile : public File {
 public:
  DiskFile(std::string name, platform::OpenedFile file, bool is_dir)
      : name_(std::move(name)), file_(std::move(file)), is_dir_(is_dir) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    Result<StatRecord> st = file_.Stat();
    if (st.err) return FileOpError("stat", name_, st.err);
    st.value.name = name_;
    return st;
  }

  ReadResult Read(char* buf, size_t len) override {
    // A directory handle may be listed but not read. Unreadable picks the message, and a closed
    // file reports "file is closed" before "is a directory".
    if (!open_ || is_dir_) return {0, false, FileOpError("read", name_, Unreadable())};
    // A zero-length read returns before touching the handle, with no bytes and no end of file, so
    // an empty buffer is never mistaken for the end.
    if (len == 0) return {};
    Result<size_t> n = file_.Read(buf, len);
    if (n.err) return {0, false, FileOpError("read", name_, n.err)};
    // A zero count from the platform read is what marks end of file.
    return {n.value, n.value == 0, {}};
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (!open_ || is_dir_) return FileOpError("seek", name_, Unreadable());
    Result<int64_t> at = file_.Seek(offset, whence);
    if (at.err) return FileOpError("seek", name_, at.err);
    return at;
  }

  // Entries as the system lists them, links not followed.
  Result<std::vector<StatRecord>> List(int count) override {
    // The directory check comes first, so a closed non-directory still reports "not a directory".
    if (!is_dir_) return FileOpError("readdir", name_, "not a directory");
    if (!open_) return FileOpError("readdir", name_, "file is closed");
    return file_.List(count, name_);
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    // open_ is cleared before the handle is closed, so a second Close reports "already closed"
    // instead of closing twice.
    open_ = false;
    file_.Close();
    return {};
  }

 private:
  // Why read and seek fail, where they do.
  std::string_view Unreadable() const { return open_ ? "is a directory" : "file is closed"; }

  std::string name_;
  platform::OpenedFile file_;
  bool is_dir_;
  bool open_ = true;
};

}  // namespace

DirBox::DirBox(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  // Trailing separators are stripped first so that BaseName sees the last real component, e.g.
  // "site//" gives "site". One character is always kept, so "/" stays "/".
  name_ = BaseName(dir);
  // A failure to resolve is kept rather than thrown, and each Open then reports it.
  root_ = platform::RealDirectoryPath(dir);
}

Result<std::unique_ptr<File>> DirBox::Open(std::string_view name) const {
  const std::string shown(name);
  // Backslash and NUL are refused before any other check, even before a failed root is reported.
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return Error::Other("open " + shown + ": invalid character in file path");
  }
  if (root_.err) return FileOpError("open", shown, root_.err);
  // The clean form has no ".." left, so no name climbs out by itself; where
  // its links lead is the platform's to check.
  std::string clean = CleanPath(name);
  Result<platform::OpenedFile> opened = platform::OpenBeneath(root_.value, clean);
  if (opened.err) return FileOpError("open", shown, opened.err);
  Result<StatRecord> st = opened.value.Stat();
  if (st.err) return FileOpError("stat", shown, st.err);

  // Cleaning turns "", "/" and "." alike into "/", and that root takes the directory's own name.
  // Any other name takes its last cleaned component.
  std::string base(clean == "/" ? name_ : BaseName(clean));
  return std::unique_ptr<File>(
      std::make_unique<DiskFile>(base, std::move(opened.value), st.value.is_dir));
}
