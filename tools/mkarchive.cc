// mkarchive <launcher> <boxdir> <output>
//
// Writes <output>: the bytes of <launcher>, then a ZIP archive of <boxdir>
// under the box name "box", with every offset counted from the output's first
// byte so that the whole file reads as one archive. Files are stored
// uncompressed with their modification time; directories are entries with
// the comment "dir" ahead of their contents. Same inputs, same bytes.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char kBoxName[] = "box";
constexpr uint64_t kLimit = 0xffffffff;  // no 64-bit form of the format

struct Entry {
  std::string name;  // components joined with "\"
  bool dir = false;
  std::string data;
  int64_t mtime = 0;  // seconds since 1970, UTC
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t offset = 0;  // of the local header, in the output
};

struct Failure {
  std::string text;
};

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8 & 0xff);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Failure{"cannot read " + p.string()};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure{"cannot read " + p.string()};
  return data;
}

// MS-DOS date and time of a UTC moment; the form holds 1980 to 2107 only, so
// moments outside are pinned to its ends.
void SetTimes(Entry& e, int64_t unix_seconds) {
  using namespace std::chrono;
  const int64_t lo = sys_seconds(sys_days(year{1980} / 1 / 1)).time_since_epoch().count();
  const int64_t hi =
      sys_seconds(sys_days(year{2107} / 12 / 31) + hours{23} + minutes{59} + seconds{58})
          .time_since_epoch()
          .count();
  e.mtime = unix_seconds;
  sys_seconds t{seconds{std::clamp(unix_seconds, lo, hi)}};
  sys_days day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  e.dos_date = static_cast<uint16_t>((static_cast<int>(ymd.year()) - 1980) << 9 |
                                     static_cast<unsigned>(ymd.month()) << 5 |
                                     static_cast<unsigned>(ymd.day()));
  e.dos_time = static_cast<uint16_t>(hms.hours().count() << 11 | hms.minutes().count() << 5 |
                                     hms.seconds().count() / 2);
}

void Collect(const fs::path& dir, const std::string& prefix, std::vector<Entry>& out) {
  std::vector<fs::path> children;
  for (const fs::directory_entry& d : fs::directory_iterator(dir)) children.push_back(d.path());
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const fs::path& p : children) {
    std::string leaf = p.filename().string();
    if (leaf.find('\\') != std::string::npos) {
      throw Failure{"name holds a backslash: " + p.string()};
    }
    Entry e;
    e.name = prefix + "\\" + leaf;
    if (fs::is_directory(p)) {
      if (fs::is_symlink(p)) throw Failure{"linked directory not supported: " + p.string()};
      e.dir = true;
      out.push_back(e);
      Collect(p, e.name, out);
      continue;
    }
    if (!fs::is_regular_file(p)) throw Failure{"not a regular file: " + p.string()};
    e.data = ReadAll(p);
    if (e.data.size() > kLimit) throw Failure{"file too large: " + p.string()};
    auto mtime = std::chrono::file_clock::to_sys(fs::last_write_time(p));
    SetTimes(e, std::chrono::floor<std::chrono::seconds>(mtime).time_since_epoch().count());
    e.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    out.push_back(std::move(e));
  }
}

// The extended-timestamp field: modification time only.
std::string TimeExtra(const Entry& e) {
  std::string x;
  Put16(x, 0x5455);
  Put16(x, 5);
  x += '\1';
  Put32(x, static_cast<uint32_t>(std::clamp<int64_t>(e.mtime, 0, 0xffffffff)));
  return x;
}

// Local header, data and data descriptor of one entry.
std::string LocalPart(const Entry& e) {
  std::string extra = e.dir ? "" : TimeExtra(e);
  std::string out;
  Put32(out, 0x04034b50);
  Put16(out, 0x0014);                   // version needed
  Put16(out, e.dir ? 0x0008 : 0x0808);  // data descriptor; UTF-8 name
  Put16(out, 0);                        // stored
  Put16(out, e.dos_time);
  Put16(out, e.dos_date);
  Put32(out, 0);  // CRC and sizes follow in the data descriptor
  Put32(out, 0);
  Put32(out, 0);
  Put16(out, static_cast<uint32_t>(e.name.size()));
  Put16(out, static_cast<uint32_t>(extra.size()));
  out += e.name;
  out += extra;
  out += e.data;
  Put32(out, 0x08074b50);
  Put32(out, e.crc);
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put32(out, static_cast<uint32_t>(e.data.size()));
  return out;
}

std::string CentralHeader(const Entry& e) {
  std::string extra = e.dir ? "" : TimeExtra(e);
  std::string comment = e.dir ? "dir" : "";
  std::string out;
  Put32(out, 0x02014b50);
  Put16(out, e.dir ? 0x0014 : 0x0314);  // made by: MS-DOS / Unix, version 2.0
  Put16(out, 0x0014);
  Put16(out, e.dir ? 0x0008 : 0x0808);
  Put16(out, 0);
  Put16(out, e.dos_time);
  Put16(out, e.dos_date);
  Put32(out, e.crc);
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put32(out, static_cast<uint32_t>(e.data.size()));
  Put16(out, static_cast<uint32_t>(e.name.size()));
  Put16(out, static_cast<uint32_t>(extra.size()));
  Put16(out, static_cast<uint32_t>(comment.size()));
  Put16(out, 0);                       // disk
  Put16(out, 0);                       // internal attributes
  Put32(out, e.dir ? 0 : 0x81b60000);  // regular file, mode 0666
  Put32(out, static_cast<uint32_t>(e.offset));
  out += e.name;
  out += extra;
  out += comment;
  return out;
}

void Write(const std::string& launcher, const std::vector<Entry>& entries, const std::string& end,
           const fs::path& output) {
  fs::path temp = output;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw Failure{"cannot write " + temp.string()};
    out << launcher;
    for (const Entry& e : entries) out << LocalPart(e);
    for (const Entry& e : entries) out << CentralHeader(e);
    out << end;
    out.close();
    if (!out) {
      fs::remove(temp);
      throw Failure{"cannot write " + temp.string()};
    }
  }
  fs::permissions(temp, fs::perms(0755));
  fs::rename(temp, output);
}

void Run(const fs::path& launcher_path, const fs::path& box, const fs::path& output) {
  std::string launcher = ReadAll(launcher_path);
  if (!fs::is_directory(box)) throw Failure{"not a directory: " + box.string()};
  std::vector<Entry> entries(1);
  entries[0].name = kBoxName;
  entries[0].dir = true;
  Collect(box, kBoxName, entries);
  if (entries.size() > 0xffff) throw Failure{"too many entries"};

  uint64_t at = launcher.size();
  for (Entry& e : entries) {
    e.offset = at;
    at += 30 + e.name.size() + (e.dir ? 0 : TimeExtra(e).size()) + e.data.size() + 16;
  }
  const uint64_t directory = at;
  uint64_t directory_size = 0;
  for (const Entry& e : entries) directory_size += CentralHeader(e).size();
  if (directory > kLimit || directory_size > kLimit) throw Failure{"archive too large"};

  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);  // this disk
  Put16(end, 0);  // disk with the directory
  Put16(end, static_cast<uint32_t>(entries.size()));
  Put16(end, static_cast<uint32_t>(entries.size()));
  Put32(end, static_cast<uint32_t>(directory_size));
  Put32(end, static_cast<uint32_t>(directory));
  Put16(end, 0);  // no comment
  Write(launcher, entries, end, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mkarchive <launcher> <boxdir> <output>\n";
    return 2;
  }
  try {
    Run(argv[1], argv[2], argv[3]);
  } catch (const Failure& f) {
    std::cerr << "mkarchive: " << f.text << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "mkarchive: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
