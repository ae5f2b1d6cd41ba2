// Small ZIP archives and scratch directories built by the tests themselves.
#ifndef ZORV_TESTS_ARCHIVE_FIXTURE_H_
#define ZORV_TESTS_ARCHIVE_FIXTURE_H_

#include <zlib.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace fixture {

inline void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}

inline void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

inline uint32_t Get16(const std::string& s, size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}

inline uint32_t Get32(const std::string& s, size_t at) {
  return Get16(s, at) | Get16(s, at + 2) << 16;
}

// Raw deflate, as ZIP stores it.
inline std::string Deflate(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Entry {
  std::string name;
  std::string data;  // the bytes after the local header, as stored
  std::string comment;
  std::string extra;  // in the central header only
  uint16_t method = 0;
  uint16_t made_by = 0x0314;
  uint32_t external = 0x81b60000;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  // Declared sizes; the length of `data` when not set.
  std::optional<uint32_t> compressed;
  std::optional<uint32_t> uncompressed;
  // Where the central header says the local header is; the real place when
  // not set (relative to the archive's start, before `base` is added).
  std::optional<uint32_t> header_offset;
  bool bad_local_signature = false;
};

inline Entry Dir(const std::string& name) {
  Entry e;
  e.name = name;
  e.comment = "dir";
  e.made_by = 0x0014;
  e.external = 0;
  return e;
}

inline Entry File(const std::string& name, const std::string& data) {
  Entry e;
  e.name = name;
  e.data = data;
  return e;
}

struct Options {
  uint32_t base = 0;  // added to every offset
  std::string comment;
  std::optional<uint16_t> announced;  // entry count in the end record
  std::optional<uint32_t> directory_offset;
};

template <class F>
Options With(F change) {
  Options o;
  change(o);
  return o;
}

// The local header of an entry and its data, as an archive holds them; also
// for hiding one where an archive holds other things.
inline std::string Local(const Entry& e) {
  std::string out;
  Put32(out, e.bad_local_signature ? 0x12345678 : 0x04034b50);
  Put16(out, 20);
  Put16(out, 0);
  Put16(out, e.method);
  Put16(out, e.dos_time);
  Put16(out, e.dos_date);
  Put32(out, 0);
  Put32(out, e.compressed.value_or(static_cast<uint32_t>(e.data.size())));
  Put32(out, e.uncompressed.value_or(static_cast<uint32_t>(e.data.size())));
  Put16(out, static_cast<uint32_t>(e.name.size()));
  Put16(out, 0);
  return out + e.name + e.data;
}

// An archive whose offsets count from `base` bytes before its first byte.
inline std::string Zip(const std::vector<Entry>& entries, const Options& opt = {}) {
  std::string out, central;
  for (const Entry& e : entries) {
    const uint32_t at = static_cast<uint32_t>(out.size());
    const uint32_t csize = e.compressed.value_or(static_cast<uint32_t>(e.data.size()));
    const uint32_t usize = e.uncompressed.value_or(static_cast<uint32_t>(e.data.size()));
    out += Local(e);

    Put32(central, 0x02014b50);
    Put16(central, e.made_by);
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, e.method);
    Put16(central, e.dos_time);
    Put16(central, e.dos_date);
    Put32(central, 0);
    Put32(central, csize);
    Put32(central, usize);
    Put16(central, static_cast<uint32_t>(e.name.size()));
    Put16(central, static_cast<uint32_t>(e.extra.size()));
    Put16(central, static_cast<uint32_t>(e.comment.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.external);
    Put32(central, e.header_offset.value_or(at) + opt.base);
    central += e.name;
    central += e.extra;
    central += e.comment;
  }
  const uint32_t directory = static_cast<uint32_t>(out.size());
  out += central;
  const uint16_t count = opt.announced.value_or(static_cast<uint16_t>(entries.size()));
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, opt.directory_offset.value_or(directory + opt.base));
  Put16(out, static_cast<uint32_t>(opt.comment.size()));
  out += opt.comment;
  return out;
}

// Executable images with a table of sections (segments), each section
// claiming file bytes from `offset` on. The image is as long as its headers
// and its furthest section; section bytes are filler.
struct Section {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t type = 1;  // ELF: 1 program bits, 8 no bits; Mach-O: any
};

inline void PutAt(std::string& s, size_t at, uint64_t v, int n, bool big) {
  if (s.size() < at + n) s.resize(at + n, '.');
  for (int i = 0; i < n; ++i) {
    s[at + (big ? n - 1 - i : i)] = static_cast<char>(v >> (8 * i) & 0xff);
  }
}

inline void Cover(std::string& s, const std::vector<Section>& sections) {
  for (const Section& x : sections) {
    if (x.type != 8 && s.size() < x.offset + x.size) s.resize(x.offset + x.size, '.');
  }
}

// `count_in_first` moves the section count into section 0's size field, as
// files with very many sections do.
inline std::string Elf(bool is64, bool big, std::vector<Section> sections,
                       bool count_in_first = false) {
  std::string s = std::string(
                      "\x7f"
                      "ELF") +
                  char(is64 ? 2 : 1) + char(big ? 2 : 1) + '\1';
  const size_t header = is64 ? 64 : 52, entsize = is64 ? 64 : 40;
  s.resize(header, '\0');
  PutAt(s, is64 ? 0x28 : 0x20, header, is64 ? 8 : 4, big);
  PutAt(s, is64 ? 0x3a : 0x2e, entsize, 2, big);
  PutAt(s, is64 ? 0x3c : 0x30, count_in_first ? 0 : sections.size(), 2, big);
  if (count_in_first) sections[0].size = sections.size();
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t at = header + i * entsize;
    PutAt(s, at + 4, sections[i].type, 4, big);
    PutAt(s, at + (is64 ? 0x18 : 0x10), sections[i].offset, is64 ? 8 : 4, big);
    PutAt(s, at + (is64 ? 0x20 : 0x14), sections[i].size, is64 ? 8 : 4, big);
    s.resize(std::max(s.size(), at + entsize), '\0');
  }
  if (count_in_first) sections[0].size = 0;
  Cover(s, sections);
  return s;
}

inline std::string Pe(const std::vector<Section>& sections) {
  std::string s = "MZ";
  PutAt(s, 0x3c, 0x40, 4, false);
  s.resize(0x40, '\0');
  s += std::string("PE\0\0", 4);
  PutAt(s, 0x44, 0x8664, 2, false);
  PutAt(s, 0x46, sections.size(), 2, false);
  PutAt(s, 0x54, 0xf0, 2, false);  // optional header size
  const size_t table = 0x40 + 24 + 0xf0;
  for (size_t i = 0; i < sections.size(); ++i) {
    PutAt(s, table + 40 * i + 16, sections[i].size, 4, false);
    PutAt(s, table + 40 * i + 20, sections[i].offset, 4, false);
    PutAt(s, table + 40 * i + 36, 0, 4, false);
  }
  Cover(s, sections);
  return s;
}

// Sections of type 0 become a command that is not a segment.
inline std::string MachO(bool is64, bool big, const std::vector<Section>& segments) {
  std::string s;
  PutAt(s, 0, is64 ? 0xfeedfacf : 0xfeedface, 4, big);
  const size_t header = is64 ? 32 : 28;
  size_t at = header;
  for (const Section& x : segments) {
    if (x.type == 0) {
      PutAt(s, at, 0x1b, 4, big);
      PutAt(s, at + 4, 24, 4, big);
      PutAt(s, at + 20, 0, 4, big);
      at += 24;
    } else if (is64) {
      PutAt(s, at, 0x19, 4, big);
      PutAt(s, at + 4, 72, 4, big);
      PutAt(s, at + 40, x.offset, 8, big);
      PutAt(s, at + 48, x.size, 8, big);
      PutAt(s, at + 68, 0, 4, big);
      at += 72;
    } else {
      PutAt(s, at, 0x1, 4, big);
      PutAt(s, at + 4, 56, 4, big);
      PutAt(s, at + 32, x.offset, 4, big);
      PutAt(s, at + 36, x.size, 4, big);
      PutAt(s, at + 52, 0, 4, big);
      at += 56;
    }
  }
  PutAt(s, 16, segments.size(), 4, big);
  PutAt(s, 20, at - header, 4, big);
  std::vector<Section> real;
  for (const Section& x : segments) {
    if (x.type != 0) real.push_back(x);
  }
  Cover(s, real);
  return s;
}

// A directory that is removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zorv-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `rel`, making its directories; gives the full path.
  std::string Write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

// Runs the archive writer; gives its exit status.
inline int RunMkarchive(const std::string& launcher, const std::string& box,
                        const std::string& output) {
  std::string cmd = std::string("'") + ZORV_MKARCHIVE + "' '" + launcher + "' '" + box + "' '" +
                    output + "' 2>/dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A launcher of `image` bytes with the directory `box` of `dir` appended by
// the archive writer; gives the output's path.
inline std::string Launcher(const TempDir& dir, const std::string& image) {
  std::string launcher = dir.Write("launcher", image);
  std::string out = (dir.path() / "zorv").string();
  if (RunMkarchive(launcher, (dir.path() / "box").string(), out) != 0) return "";
  return out;
}

// Sets a file's modification time in seconds since 1970.
inline void SetMtime(const std::string& path, int64_t seconds) {
  auto t = std::chrono::sys_seconds(std::chrono::seconds(seconds));
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(t));
}

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fixture

#endif  // ZORV_TESTS_ARCHIVE_FIXTURE_H_
