/*
 * Builds an archive through the fixture, which runs the tool to put a launcher ahead of a ZIP of
 * the `box` tree, and checks the result from several sides. One test reads every header field at
 * its offset, one hands the file to the system's unzip, and one walks nested directories through
 * ReadZipDirectory, OpenZipEntry and ReadZipEntry and then rebuilds to compare bytes. The last
 * runs the tool with bad arguments. Shipped gives the first two the same small input with a fixed
 * modification time, so times and the CRC are known in advance.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "archive_fixture.h"
#include "box/archive.h"

namespace {

namespace fs = std::filesystem;
using fixture::Get16;
using fixture::Get32;

// One small file with a fixed time, after a launcher of 100 bytes.
struct Shipped {
  fixture::TempDir dir;
  // Exactly 100 bytes: the L that every offset in LayoutFieldByField counts from.
  std::string launcher = std::string(100, 'L');
  std::string page = "hello, page\n";
  std::string out;
  Shipped() {
    // The fixed time feeds both the DOS time word and the extended-timestamp extra field, so both
    // can be checked as constants.
    fixture::SetMtime(dir.Write("box/index.html", page), 1554808174);  // 2019-04-09 11:09:34
    // An empty path is what the tests treat as a failed build.
    out = fixture::Launcher(dir, launcher);
  }
};

// Constants decoded: 0x5931 packs hour 11, minute 9 and 17 two-second units (34 s); flags 0x0008
// defer CRC and sizes to a data descriptor, and 0x0808 adds the UTF-8 name bit; made-by 0x0314
// names Unix, whose mode 0100666 (regular file) sits in the upper half of 0x81b60000.
TEST(MkarchiveTest, LayoutFieldByField) {
  Shipped s;
  ASSERT_FALSE(s.out.empty());
  const std::string b = fixture::ReadFile(s.out);
  const uint32_t L = 100;
  // crc32 with a starting value of 0 gives the plain CRC-32 of the page, which is expected in the
  // second descriptor and central header.
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.page.data()), static_cast<uInt>(s.page.size())));
  // The 273 bytes are: local header of box 33, descriptor 16, local header of the file 53, data
  // 12, descriptor 16, central headers 52 and 69, and the end record 22.
  ASSERT_EQ(b.size(), L + 273);
  EXPECT_EQ(b.substr(0, L), s.launcher);

  // One expected integer: its offset from the start of the file, a width of 2 or 4, its value, and
  // the label printed on a mismatch.
  struct Field {
    uint32_t at;
    int width;
    uint32_t value;
    const char* what;
  } fields[] = {
      // Local header of "box": 30 bytes and the name.
      {L + 0, 4, 0x04034b50, "local 1 signature"},
      {L + 4, 2, 0x0014, "local 1 version needed"},
      {L + 6, 2, 0x0008, "local 1 flags"},
      {L + 8, 2, 0, "local 1 method"},
      {L + 10, 2, 0, "local 1 time"},
      {L + 12, 2, 0, "local 1 date"},
      {L + 14, 4, 0, "local 1 crc"},
      {L + 18, 4, 0, "local 1 compressed size"},
      {L + 22, 4, 0, "local 1 size"},
      {L + 26, 2, 3, "local 1 name length"},
      {L + 28, 2, 0, "local 1 extra length"},
      // Its data descriptor.
      {L + 33, 4, 0x08074b50, "descriptor 1 signature"},
      {L + 37, 4, 0, "descriptor 1 crc"},
      {L + 41, 4, 0, "descriptor 1 compressed size"},
      {L + 45, 4, 0, "descriptor 1 size"},
      // Local header of "box\index.html": 30 bytes, 14-byte name, 9-byte extra.
      {L + 49, 4, 0x04034b50, "local 2 signature"},
      {L + 53, 2, 0x0014, "local 2 version needed"},
      {L + 55, 2, 0x0808, "local 2 flags"},
      {L + 57, 2, 0, "local 2 method"},
      {L + 59, 2, 0x5931, "local 2 time"},
      {L + 61, 2, 0x4e89, "local 2 date"},
      {L + 63, 4, 0, "local 2 crc"},
      {L + 67, 4, 0, "local 2 compressed size"},
      {L + 71, 4, 0, "local 2 size"},
      {L + 75, 2, 14, "local 2 name length"},
      {L + 77, 2, 9, "local 2 extra length"},
      {L + 93, 2, 0x5455, "local 2 extra tag"},
      {L + 95, 2, 5, "local 2 extra length field"},
      {L + 98, 4, 1554808174, "local 2 extra mtime"},
      // Data at L + 102, then the descriptor.
      {L + 114, 4, 0x08074b50, "descriptor 2 signature"},
      {L + 118, 4, crc, "descriptor 2 crc"},
      {L + 122, 4, 12, "descriptor 2 compressed size"},
      {L + 126, 4, 12, "descriptor 2 size"},
      // Central header of "box": 52 bytes.
      {L + 130, 4, 0x02014b50, "central 1 signature"},
      {L + 134, 2, 0x0014, "central 1 made by"},
      {L + 136, 2, 0x0014, "central 1 version needed"},
      {L + 138, 2, 0x0008, "central 1 flags"},
      {L + 140, 2, 0, "central 1 method"},
      {L + 142, 2, 0, "central 1 time"},
      {L + 144, 2, 0, "central 1 date"},
      {L + 146, 4, 0, "central 1 crc"},
      {L + 150, 4, 0, "central 1 compressed size"},
      {L + 154, 4, 0, "central 1 size"},
      {L + 158, 2, 3, "central 1 name length"},
      {L + 160, 2, 0, "central 1 extra length"},
      {L + 162, 2, 3, "central 1 comment length"},
      {L + 164, 2, 0, "central 1 disk"},
      {L + 166, 2, 0, "central 1 internal attributes"},
      {L + 168, 4, 0, "central 1 external attributes"},
      {L + 172, 4, L, "central 1 local header offset"},
      // Central header of "box\index.html": 69 bytes.
      {L + 182, 4, 0x02014b50, "central 2 signature"},
      {L + 186, 2, 0x0314, "central 2 made by"},
      {L + 188, 2, 0x0014, "central 2 version needed"},
      {L + 190, 2, 0x0808, "central 2 flags"},
      {L + 192, 2, 0, "central 2 method"},
      {L + 194, 2, 0x5931, "central 2 time"},
      {L + 196, 2, 0x4e89, "central 2 date"},
      {L + 198, 4, crc, "central 2 crc"},
      {L + 202, 4, 12, "central 2 compressed size"},
      {L + 206, 4, 12, "central 2 size"},
      {L + 210, 2, 14, "central 2 name length"},
      {L + 212, 2, 9, "central 2 extra length"},
      {L + 214, 2, 0, "central 2 comment length"},
      {L + 216, 2, 0, "central 2 disk"},
      {L + 218, 2, 0, "central 2 internal attributes"},
      {L + 220, 4, 0x81b60000, "central 2 external attributes"},
      {L + 224, 4, L + 49, "central 2 local header offset"},
      {L + 242, 2, 0x5455, "central 2 extra tag"},
      {L + 244, 2, 5, "central 2 extra length field"},
      {L + 247, 4, 1554808174, "central 2 extra mtime"},
      // End record: the last 22 bytes.
      {L + 251, 4, 0x06054b50, "end signature"},
      {L + 255, 2, 0, "end disk"},
      {L + 257, 2, 0, "end directory disk"},
      {L + 259, 2, 2, "end entries on disk"},
      {L + 261, 2, 2, "end entries"},
      {L + 263, 4, 121, "end directory size"},
      {L + 267, 4, L + 130, "end directory offset"},
      {L + 271, 2, 0, "end comment length"},
  };
  // Any width other than 2 is read as four bytes.
  for (const Field& f : fields) {
    EXPECT_EQ(f.width == 2 ? Get16(b, f.at) : Get32(b, f.at), f.value) << f.what;
  }
  // Names use backslash separators, and the directory entry has no trailing separator.
  EXPECT_EQ(b.substr(L + 30, 3), "box");
  EXPECT_EQ(b.substr(L + 79, 14), "box\\index.html");
  // The flag byte 1 says only a modification time follows, which matches the data length of 5 (one
  // flag byte plus four time bytes).
  EXPECT_EQ(b[L + 97], 1) << "extra flags";
  EXPECT_EQ(b.substr(L + 102, 12), s.page);
  // The directory's central header has a three-byte comment right after its name, so name and
  // comment read together as boxdir.
  EXPECT_EQ(b.substr(L + 176, 6), "boxdir");
  EXPECT_EQ(b.substr(L + 228, 14), "box\\index.html");
  EXPECT_EQ(b[L + 246], 1) << "central extra flags";

  struct stat st;
  ASSERT_EQ(stat(s.out.c_str(), &st), 0);
  // Only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

// Exit code 1 is unzip's warning status and is accepted along with 0; the listing must still name
// both entries and count two files.
TEST(MkarchiveTest, UnzipListsTheEntries) {
  Shipped s;
  ASSERT_FALSE(s.out.empty());
  // Standard error is merged into the pipe so that any warning shows in a failure message.
  std::string cmd = "unzip -l '" + s.out + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string listing;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) listing.append(buf, n);
  int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_LE(WEXITSTATUS(status), 1) << listing;
  // The leading space and the line feed keep " box" from also matching inside box\index.html.
  EXPECT_NE(listing.find(" box\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" box\\index.html\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2 files"), std::string::npos) << listing;
}

// Entries must come in sorted path order, each directory (even an empty one) ahead of what it
// holds, and a second build must give the same bytes.
TEST(MkarchiveTest, SubdirectoriesInOrderAndSameBytesEachTime) {
  fixture::TempDir dir;
  // Each file holds its own relative path, so a mix-up between entries shows up in the content
  // check.
  for (const char* f : {"box/z.txt", "box/a/c/d.txt", "box/m.txt", "box/a/b.txt"}) {
    fixture::SetMtime(dir.Write(f, f), 1600000000);
  }
  fs::create_directories(dir.path() / "box/empty");
  const std::string first = fixture::Launcher(dir, "MZ launcher");
  ASSERT_FALSE(first.empty());
  const std::string bytes = fixture::ReadFile(first);

  MemorySource src(bytes);
  auto entries = ReadZipDirectory(src);
  ASSERT_TRUE(entries.ok()) << entries.err.text;
  std::vector<std::string> names;
  std::vector<bool> dirs;
  for (const ZipEntry& e : entries.value) {
    names.push_back(e.name);
    dirs.push_back(e.dir_mark);
    // Directories are opened and read too, and their content must be empty.
    auto data = OpenZipEntry(src, e);
    ASSERT_TRUE(data.ok()) << e.name;
    auto content = ReadZipEntry(src, e, data.value);
    ASSERT_TRUE(content.ok()) << e.name;
    // Each file holds its own path.
    std::string path = e.name;
    // For example, the entry box\a\c\d.txt must hold box/a/c/d.txt.
    std::replace(path.begin(), path.end(), '\\', '/');
    EXPECT_EQ(content.value, e.dir_mark ? "" : path) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"box", "box\\a", "box\\a\\b.txt", "box\\a\\c",
                                             "box\\a\\c\\d.txt", "box\\empty", "box\\m.txt",
                                             "box\\z.txt"}));
  EXPECT_EQ(dirs, (std::vector<bool>{true, true, false, true, false, true, false, false}));

  // Builds again from the same tree; reading `first` afterwards must still give the earlier bytes.
  ASSERT_FALSE(fixture::Launcher(dir, "MZ launcher").empty());
  EXPECT_EQ(fixture::ReadFile(first), bytes);
}

// A wrong argument count ends with 2, a missing box directory or launcher ends with 1, and no
// output file is left behind.
TEST(MkarchiveTest, Failures) {
  fixture::TempDir dir;
  const std::string launcher = dir.Write("launcher", "L");
  const std::string out = (dir.path() / "out").string();
  // std::system returns a wait status, so exit code 2 shows as 2 << 8.
  EXPECT_EQ(std::system(("'" ZORV_MKARCHIVE "' only-one 2>/dev/null")), 2 << 8);
  EXPECT_EQ(fixture::RunMkarchive(launcher, (dir.path() / "nobox").string(), out), 1);
  EXPECT_EQ(fixture::RunMkarchive((dir.path() / "nolauncher").string(), dir.path().string(), out),
            1);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
