/*
 * Checks that ExecutableRegions, reading an ELF, PE or Mach-O image from a MemorySource, lists the
 * file ranges of the image's sections in order and then one range for whatever follows them. The
 * images come from the fixture helpers. Some are patched or cut so that their headers cannot be
 * read, and then the list must be empty.
 */
#include "box/exe_regions.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"

// Lets gtest print a Region as {offset, length} when a comparison fails.
void PrintTo(const Region& r, std::ostream* os) {
  *os << "{" << r.offset << ", " << r.length << "}";
}

namespace {

using fixture::Section;

std::vector<Region> RegionsOf(const std::string& bytes) {
  MemorySource src(bytes);
  return ExecutableRegions(src);
}

TEST(ExeRegionsTest, SectionsThenWhatFollows) {
  const std::string tail(100, 't');
  // An uninitialised section claims no file bytes, whatever its numbers say.
  const std::vector<Section> elf = {{0, 0, 0}, {0x200, 0x100}, {0x300, 0x5000, 8}, {0x300, 0x80}};
  // The trailing region starts where the furthest section ends, 0x300 + 0x80 = 0x380, and covers
  // the 100 tail bytes. In PE it starts at 0x700 even though the last listed section is {0, 0}.
  const std::vector<Region> elf_regions = {{0, 0}, {0x200, 0x100}, {0x300, 0x80}, {0x380, 100}};
  const std::vector<Section> pe = {{0x400, 0x200}, {0x600, 0x100}, {0, 0}};
  const std::vector<Region> pe_regions = {{0x400, 0x200}, {0x600, 0x100}, {0, 0}, {0x700, 100}};
  const std::vector<Section> macho = {{0, 0}, {0, 0x1000}, {0, 0, 0}, {0x1000, 0x200}};
  const std::vector<Region> macho_regions = {{0, 0}, {0, 0x1000}, {0x1000, 0x200}, {0x1200, 100}};
  struct Case {
    const char* what;
    std::string image;
    std::vector<Region> want;
  } cases[] = {
      {"ELF, 64-bit little-endian", fixture::Elf(true, false, elf), elf_regions},
      {"ELF, 32-bit big-endian", fixture::Elf(false, true, elf), elf_regions},
      // Section 0's size field holds the count there.
      {"ELF, count in section 0",
       fixture::Elf(true, false, elf, true),
       {{0, 4}, {0x200, 0x100}, {0x300, 0x80}, {0x380, 100}}},
      {"PE", fixture::Pe(pe), pe_regions},
      {"Mach-O, 64-bit little-endian", fixture::MachO(true, false, macho), macho_regions},
      {"Mach-O, 32-bit big-endian", fixture::MachO(false, true, macho), macho_regions},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegionsOf(c.image + tail), c.want) << c.what;
  }
}

TEST(ExeRegionsTest, NothingFollowsASectionThatRunsPastTheEnd) {
  // The section ends at 0x400 + 0x200 = 0x600, past the 0x500 bytes kept, so it is still listed
  // but no region follows it.
  std::string image = fixture::Pe({{0x400, 0x200}});
  image.resize(0x500);
  EXPECT_EQ(RegionsOf(image), (std::vector<Region>{{0x400, 0x200}}));
}

TEST(ExeRegionsTest, NoRegionsWithoutReadableHeaders) {
  std::string elf = fixture::Elf(true, false, {{0x200, 0x10}});
  std::string huge_count = elf;
  fixture::PutAt(huge_count, 0x3c, 0xffff, 2, false);
  std::string pe_cut = fixture::Pe({{0x400, 0x10}}).substr(0, 0x100);
  std::string macho_loop = fixture::MachO(true, false, {{0x100, 0x10}});
  fixture::PutAt(macho_loop, 32 + 4, 4, 4, false);  // a command smaller than its own head
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain text", "just some text, no executable here"},
      {"empty", ""},
      {"ELF header cut short", elf.substr(0, 40)},
      {"ELF section table past the end", huge_count},
      {"PE section table cut short", pe_cut},
      {"Mach-O command of size 4", macho_loop},
  };
  // Each case must yield an empty list, not a partial one.
  for (const Case& c : cases) {
    EXPECT_TRUE(RegionsOf(c.bytes).empty()) << c.what;
  }
}

}  // namespace
