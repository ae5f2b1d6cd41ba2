#include "box/dirbox.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "http/clean_path.h"
#include "platform/platform.h"

namespace {

class DiskFile : public File {
 public:
  DiskFile(std::string name, platform::OpenedFile file)
      : name_(std::move(name)), file_(std::move(file)) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    Result<StatRecord> st = file_.Stat();
    if (st.err) return FileOpError("stat", name_, st.err);
    st.value.name = name_;
    return st;
  }

  ReadResult Read(char* buf, size_t len) override {
    if (!open_) return {0, false, FileOpError("read", name_, "file is closed")};
    if (len == 0) return {};
    Result<size_t> n = file_.Read(buf, len);
    if (n.err) return {0, false, FileOpError("read", name_, n.err)};
    return {n.value, n.value == 0, {}};
  }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (!open_) return FileOpError("seek", name_, "file is closed");
    Result<int64_t> at = file_.Seek(offset, whence);
    if (at.err) return FileOpError("seek", name_, at.err);
    return at;
  }

  Result<std::vector<StatRecord>> List(int) override {
    return FileOpError("readdir", name_, "not a directory");
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    open_ = false;
    file_.Close();
    return {};
  }

 private:
  std::string name_;
  platform::OpenedFile file_;
  bool open_ = true;
};

class DiskDir : public File {
 public:
  DiskDir(std::string name, platform::OpenedFile dir)
      : name_(std::move(name)), dir_(std::move(dir)) {}

  Result<StatRecord> Stat() override {
    if (!open_) return Error::Other("file is closed");
    Result<StatRecord> st = dir_.Stat();
    if (st.err) return FileOpError("stat", name_, st.err);
    st.value.name = name_;
    return st;
  }

  ReadResult Read(char*, size_t) override {
    return {0, false, FileOpError("read", name_, open_ ? "is a directory" : "file is closed")};
  }

  Result<int64_t> Seek(int64_t, Whence) override {
    return FileOpError("seek", name_, open_ ? "is a directory" : "file is closed");
  }

  // Entries as the system lists them, links not followed.
  Result<std::vector<StatRecord>> List(int count) override {
    if (!open_) return FileOpError("readdir", name_, "file is closed");
    return dir_.List(count, name_);
  }

  Error Close() override {
    if (!open_) return Error::Other("already closed");
    open_ = false;
    dir_.Close();
    return {};
  }

 private:
  std::string name_;
  platform::OpenedFile dir_;
  bool open_ = true;
};

}  // namespace

DirBox::DirBox(std::string dir) {
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  std::u8string name =
      std::filesystem::path(std::u8string(dir.begin(), dir.end())).filename().u8string();
  name_.assign(name.begin(), name.end());
  root_ = platform::RealDirectoryPath(dir);
}

Result<std::unique_ptr<File>> DirBox::Open(std::string_view name) const {
  const std::string shown(name);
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

  std::string base = clean == "/" ? name_ : clean.substr(clean.rfind('/') + 1);
  if (st.value.is_dir) {
    return std::unique_ptr<File>(std::make_unique<DiskDir>(base, std::move(opened.value)));
  }
  return std::unique_ptr<File>(std::make_unique<DiskFile>(base, std::move(opened.value)));
}
