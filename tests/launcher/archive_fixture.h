// Small ZIP archives and scratch directories built by the tests themselves.
#ifndef ZORV_TESTS_ARCHIVE_FIXTURE_H_
#define ZORV_TESTS_ARCHIVE_FIXTURE_H_

#include <zlib.h>

#include <cstdint>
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

// An archive whose offsets count from `base` bytes before its first byte.
inline std::string Zip(const std::vector<Entry>& entries, const Options& opt = {}) {
  std::string out, central;
  for (const Entry& e : entries) {
    const uint32_t at = static_cast<uint32_t>(out.size());
    const uint32_t csize = e.compressed.value_or(static_cast<uint32_t>(e.data.size()));
    const uint32_t usize = e.uncompressed.value_or(static_cast<uint32_t>(e.data.size()));
    Put32(out, e.bad_local_signature ? 0x12345678 : 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, e.method);
    Put16(out, e.dos_time);
    Put16(out, e.dos_date);
    Put32(out, 0);
    Put32(out, csize);
    Put32(out, usize);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.data;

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
    Put16(central, 0);
    Put16(central, static_cast<uint32_t>(e.comment.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, e.external);
    Put32(central, e.header_offset.value_or(at) + opt.base);
    central += e.name;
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

inline std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace fixture

#endif  // ZORV_TESTS_ARCHIVE_FIXTURE_H_
