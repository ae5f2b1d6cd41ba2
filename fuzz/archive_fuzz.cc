// Raw bytes as the running executable: the search for an appended archive
// (whole file, ELF/PE/Mach-O regions, the bytes after them), the start-up
// scan, and every file and directory of every box served from memory.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "box/box_index.h"
#include "box/box_lookup.h"
#include "box/membox.h"
#include "check.h"
#include "http/handler.h"
#include "recorder.h"
#include "static_files.h"

namespace {

// The input lives in a memory file, reached by a path like any executable;
// nothing touches the disk.
struct MemoryFile {
  MemoryFile() : fd(memfd_create("zorv-fuzz-exe", 0)), path("/proc/self/fd/" + std::to_string(fd)) {
    CHECK(fd >= 0);
  }
  void Fill(const uint8_t* data, size_t size) {
    CHECK(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      CHECK(n > 0);
      done += static_cast<size_t>(n);
    }
  }
  int fd;
  std::string path;
};

void ReadWhole(File& f, const StatRecord& st) {
  std::string got;
  char buf[4096];
  for (;;) {
    ReadResult rr = f.Read(buf, sizeof buf);
    got.append(buf, rr.n);
    if (rr.err || rr.eof || rr.n == 0) break;
  }
  CHECK(static_cast<int64_t>(got.size()) == st.size);
  CHECK(f.Seek(0, Whence::kEnd).value == st.size);
}

void Walk(const Box& box) {
  auto files = std::make_shared<MemBox>(std::make_shared<Box>(box));
  StaticFiles handler(files);
  for (const auto& [path, entry] : box.entries) {
    Result<std::unique_ptr<File>> f = files->Open("/" + path);
    if (!f.ok()) {
      // Open drops leading "/", so a path stored with one cannot be reached.
      CHECK((!entry->is_dir && !entry->content) || path.front() == '/');
      continue;
    }
    Result<StatRecord> st = f.value->Stat();
    CHECK(st.ok());
    if (entry->is_dir) {
      Result<std::vector<StatRecord>> list = f.value->List(0);
      CHECK(list.ok() && list.value.size() == entry->children.size());
    } else if (!st.value.is_dir) {
      ReadWhole(*f.value, st.value);
    }
    f.value->Close();

    for (std::string_view suffix : {"", "/"}) {
      Request req;
      req.method = "GET";
      req.path = "/" + path + std::string(suffix);
      Recorder w;
      handler.Serve(w, req);
      CHECK(w.status_ >= 200 && w.status_ <= 599);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile exe;
  exe.Fill(data, size);
  const Time now = Time(std::chrono::seconds(1700000000));
  // Bounds small enough that inputs of a few kilobytes can reach them.
  const ScanLimits limits{.entry_bytes = 1 << 20, .total_bytes = 2 << 20};
  std::vector<std::string> log;
  BoxIndex index = ScanArchiveFile(
      exe.path, now, [&](std::string_view line) { log.emplace_back(line); }, limits);
  for (const std::string& line : log) {
    CHECK(line.rfind("error opening appended file ", 0) == 0 ||
          line.rfind("error reading data for appended file ", 0) == 0 ||
          line.rfind("error reading appended archive: ", 0) == 0);
  }
  uint64_t held = 0;
  for (const auto& [name, box] : index.boxes) {
    for (const auto& [path, entry] : box->entries) {
      if (entry->content) held += entry->content->size();
    }
  }
  CHECK(held <= limits.total_bytes);
  for (const auto& [name, box] : index.boxes) Walk(*box);

  Result<std::shared_ptr<FileBox>> found =
      LookupBox("box", {BoxPlace::kAppendedArchive}, index, "/nonexistent");
  CHECK(found.ok() == (index.boxes.count("box") == 1));
  return 0;
}
