/*
 * Finds where an archive may lie inside an executable by reading its section or segment tables
 * through a ByteSource. ExecutableRegions tries the ELF, PE and Mach-O readers in turn. Each
 * reader gives nullopt when its signature or a table read fails, so the first reader that
 * recognises the file decides, even if it finds no regions. Get decodes integers in either byte
 * order, Read refuses offsets beyond kFar, and MakeRegion clamps offsets and lengths to kFar.
 * Clamping keeps the later sums of offset and length in range. A last region covering whatever
 * follows the furthest region is appended.
 */
#include "box/exe_regions.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Keeps offsets and lengths small enough that their sum cannot overflow.
constexpr uint64_t kFar = uint64_t{1} << 61;

using Regions = std::optional<std::vector<Region>>;

uint64_t Get(const char* p, int n, bool big) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  uint64_t v = 0;
  // Byte i of the value comes from p[i], or from p[n-1-i] when big. For example, bytes 12 34 give
  // 0x3412 little-endian and 0x1234 big-endian.
  for (int i = 0; i < n; ++i) v |= uint64_t{b[big ? n - 1 - i : i]} << (8 * i);
  return v;
}

bool Read(ByteSource& f, uint64_t off, std::string& buf, size_t len) {
  buf.resize(len);
  // Succeeds only when the offset is within kFar and ReadAt reports no failure.
  return off <= kFar && !f.ReadAt(static_cast<int64_t>(off), buf.data(), len);
}

Region MakeRegion(uint64_t offset, uint64_t length) {
  // Each value is clamped on its own, e.g. an offset of 2^62 becomes 2^61, so offset plus length
  // is at most 2^62.
  return {static_cast<int64_t>(std::min(offset, kFar)),
          static_cast<int64_t>(std::min(length, kFar))};
}

Regions ElfSections(ByteSource& f) {
  constexpr uint32_t kNoBits = 8;
  std::string h;
  if (!Read(f, 0, h, 16) || h.compare(0, 4,
                                      "\x7f"
                                      "ELF") != 0)
    return {};
  // The class byte and the data byte must each be 1 or 2. They then choose the word size and the
  // byte order.
  if (h[4] != 1 && h[4] != 2) return {};
  if (h[5] != 1 && h[5] != 2) return {};
  const bool is64 = h[4] == 2;
  const bool big = h[5] == 2;
  // The header is read again at the full size for its class before any field is taken from it.
  if (!Read(f, 0, h, is64 ? 64 : 52)) return {};
  const char* p = h.data();
  uint64_t shoff = is64 ? Get(p + 0x28, 8, big) : Get(p + 0x20, 4, big);
  uint64_t entsize = Get(p + (is64 ? 0x3a : 0x2e), 2, big);
  uint64_t count = Get(p + (is64 ? 0x3c : 0x30), 2, big);
  const size_t need = is64 ? 64 : 40;
  std::vector<Region> out;
  // With no section table the file still counts as ELF, and the empty result stops the PE and
  // Mach-O attempts.
  if (shoff == 0) return out;
  // Entries shorter than the fields read from them are refused.
  if (entsize < need) return {};
  std::string e;
  if (count == 0) {
    // Too many sections for the header's field: section 0 holds the count.
    if (!Read(f, shoff, e, need)) return {};
    count = is64 ? Get(e.data() + 0x20, 8, big) : Get(e.data() + 0x14, 4, big);
  }
  const uint64_t size = static_cast<uint64_t>(f.size());
  // Dividing instead of multiplying count by entsize keeps the check from overflowing. For
  // example, size 1000, shoff 900 and entsize 64 allow one entry. entsize is at least 40 here, so
  // the division is by a nonzero value.
  if (shoff > size || count > (size - shoff) / entsize) return {};
  for (uint64_t i = 0; i < count; ++i) {
    if (!Read(f, shoff + i * entsize, e, need)) return {};
    const char* s = e.data();
    // Sections of type kNoBits take no file bytes and give no region.
    if (Get(s + 4, 4, big) == kNoBits) continue;
    if (is64) {
      out.push_back(MakeRegion(Get(s + 0x18, 8, big), Get(s + 0x20, 8, big)));
    } else {
      out.push_back(MakeRegion(Get(s + 0x10, 4, big), Get(s + 0x14, 4, big)));
    }
  }
  return out;
}

Regions PeSections(ByteSource& f) {
  std::string h;
  if (!Read(f, 0, h, 0x40) || h.compare(0, 2, "MZ") != 0) return {};
  // The 4-byte little-endian value at 0x3c of the first 64 bytes is where the "PE\0\0" signature
  // must sit.
  const uint64_t pe = Get(h.data() + 0x3c, 4, false);
  if (!Read(f, pe, h, 24) || h.compare(0, 4, std::string("PE\0\0", 4)) != 0) {
    return {};
  }
  const uint64_t count = Get(h.data() + 6, 2, false);
  // The section table starts past the 24 bytes just read, plus the 2-byte length read at offset 20
  // of them. Each of its entries is 40 bytes long.
  const uint64_t table = pe + 24 + Get(h.data() + 20, 2, false);
  std::vector<Region> out;
  for (uint64_t i = 0; i < count; ++i) {
    if (!Read(f, table + 40 * i, h, 40)) return {};
    out.push_back(MakeRegion(Get(h.data() + 20, 4, false), Get(h.data() + 16, 4, false)));
  }
  return out;
}

Regions MachOSegments(ByteSource& f) {
  constexpr uint32_t kSegment = 0x1;
  constexpr uint32_t kSegment64 = 0x19;
  std::string h;
  if (!Read(f, 0, h, 4)) return {};
  bool is64, big;
  // The first four bytes are read little-endian, and only the four listed values are accepted;
  // each one fixes the word size and the byte order.
  switch (Get(h.data(), 4, false)) {
    case 0xfeedface:
      is64 = false;
      big = false;
      break;
    case 0xfeedfacf:
      is64 = true;
      big = false;
      break;
    case 0xcefaedfe:
      is64 = false;
      big = true;
      break;
    case 0xcffaedfe:
      is64 = true;
      big = true;
      break;
    default: return {};
  }
  const uint64_t header = is64 ? 32 : 28;
  if (!Read(f, 0, h, header)) return {};
  const uint64_t count = Get(h.data() + 16, 4, big);
  // end bounds the area in which the load commands must all lie.
  const uint64_t end = header + Get(h.data() + 20, 4, big);
  std::vector<Region> out;
  uint64_t at = header;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + 8 > end || !Read(f, at, h, 8)) return {};
    const uint64_t cmd = Get(h.data(), 4, big);
    const uint64_t cmdsize = Get(h.data() + 4, 4, big);
    // A cmdsize of at least 8 makes `at` advance on each pass. Together with the check against
    // end, this keeps every read inside the declared command area.
    if (cmdsize < 8 || at + cmdsize > end) return {};
    // A command shorter than the segment layout is skipped, not rejected.
    if (cmd == kSegment && cmdsize >= 56) {
      if (!Read(f, at, h, 56)) return {};
      out.push_back(MakeRegion(Get(h.data() + 32, 4, big), Get(h.data() + 36, 4, big)));
    } else if (cmd == kSegment64 && cmdsize >= 72) {
      if (!Read(f, at, h, 72)) return {};
      out.push_back(MakeRegion(Get(h.data() + 40, 8, big), Get(h.data() + 48, 8, big)));
    }
    at += cmdsize;
  }
  return out;
}

}  // namespace

std::vector<Region> ExecutableRegions(ByteSource& file) {
  Regions regions = ElfSections(file);
  if (!regions) regions = PeSections(file);
  if (!regions) regions = MachOSegments(file);
  if (!regions) return {};
  int64_t end = 0;
  // The regions are already clamped, so no sum here exceeds 2^62.
  for (const Region& r : *regions) end = std::max(end, r.offset + r.length);
  // The tail is added only when bytes follow the last region. For example, regions ending at 800
  // in a 1000-byte file add {800, 200}.
  if (end < file.size()) regions->push_back({end, file.size() - end});
  return std::move(*regions);
}
