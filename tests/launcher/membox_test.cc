/*
 * Tests MemBox over boxes built from zip archives: each fixture zip is scanned with
 * ScanArchiveFile and the entry set named "box" is wrapped, then files are opened by path and
 * checked through Stat, Read, Seek, List, Close and Memory. StatEntry is also driven directly with
 * hand-made BoxEntry values to pin how host attributes become modes and how DOS date and time
 * become UTC times.
 */
#include "box/membox.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"

namespace {

using fixture::Dir;

using namespace std::chrono;

// Scan time handed to ScanArchiveFile; the root directory reports it as its mtime.
const Time kNow = sys_days(year{2024} / 3 / 1) + hours{12};
const std::string kPage = "<!doctype html><p>the page</p>\n";

std::shared_ptr<const Box> BoxOf(const std::vector<fixture::Entry>& entries) {
  fixture::TempDir dir;
  // The last argument ignores every string_view it is given; an index without "box" yields
  // nullptr.
  BoxIndex index =
      ScanArchiveFile(dir.Write("exe", fixture::Zip(entries)), kNow, [](std::string_view) {});
  auto it = index.boxes.find("box");
  return it == index.boxes.end() ? nullptr : it->second;
}

std::shared_ptr<const Box> Shipped() {
  // Names are stored with backslashes under "box"; Open takes slash paths relative to that root.
  fixture::Entry page = fixture::File("box\\index.html", kPage);
  // In the DOS format this date is 2019-04-09 and this time 11:09:34, the mtime StatRecords
  // expects.
  page.dos_time = 0x5931;
  page.dos_date = 0x4e89;
  fixture::Entry broken = fixture::File("box\\broken.js", "lost");
  // A bad local header signature leaves the entry listed but makes opening it fail with kOther.
  broken.bad_local_signature = true;
  return BoxOf({Dir("box"), page, Dir("box\\sub"), fixture::File("box\\sub\\a.txt", "a"), broken});
}

std::unique_ptr<File> MustOpen(const MemBox& box, std::string_view name) {
  auto f = box.Open(name);
  EXPECT_TRUE(f.ok()) << name << ": " << f.err.text;
  return std::move(f.value);
}

std::string ReadAll(File& f) {
  std::string out;
  char buf[7];
  // A 7-byte buffer forces many reads per file, checking that each continues where the last
  // stopped; the loop ends at end of file or on an error.
  for (;;) {
    ReadResult r = f.Read(buf, sizeof buf);
    EXPECT_FALSE(r.err) << r.err.text;
    out.append(buf, r.n);
    if (r.eof || r.err) return out;
  }
}

TEST(MemBoxTest, OpenByName) {
  MemBox box(Shipped());
  struct Case {
    const char* name;
    ErrKind kind;
    const char* stat_name;
  } cases[] = {
      {"", ErrKind::kNone, "box"},
      {"/", ErrKind::kNone, "box"},
      {"index.html", ErrKind::kNone, "index.html"},
      {"/index.html", ErrKind::kNone, "index.html"},
      {"///index.html", ErrKind::kNone, "index.html"},
      {"/sub", ErrKind::kNone, "sub"},
      {"/sub/a.txt", ErrKind::kNone, "a.txt"},
      {"/box/index.html", ErrKind::kNotFound, ""},
      {"/Index.html", ErrKind::kNotFound, ""},
      {"/index.html/more", ErrKind::kNotFound, ""},
      {"/sub\\a.txt", ErrKind::kNotFound, ""},
      {"/nothing", ErrKind::kNotFound, ""},
      {"/broken.js", ErrKind::kOther, ""},
  };
  // Leading slashes of any count are dropped and an empty name means the root, but lookups are
  // case-sensitive, a backslash is no separator, the box's own name is no path part, and a file
  // cannot be walked through.
  for (const Case& c : cases) {
    auto f = box.Open(c.name);
    EXPECT_EQ(f.err.kind, c.kind) << c.name << ": " << f.err.text;
    if (!f.ok()) continue;
    auto st = f.value->Stat();
    ASSERT_TRUE(st.ok()) << c.name;
    EXPECT_EQ(st.value.name, c.stat_name) << c.name;
  }
  EXPECT_EQ(box.Open("/broken.js").err.text, "error reading data from zip file");
}

TEST(MemBoxTest, StatRecords) {
  MemBox box(Shipped());
  auto page = MustOpen(box, "/index.html")->Stat();
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.value.name, "index.html");
  EXPECT_EQ(page.value.size, static_cast<int64_t>(kPage.size()));
  EXPECT_EQ(page.value.mtime, sys_days(year{2019} / 4 / 9) + hours{11} + minutes{9} + seconds{34});
  EXPECT_EQ(page.value.mode, 0100666u);
  EXPECT_FALSE(page.value.is_dir);

  auto root = MustOpen(box, "/")->Stat();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value.name, "box");
  EXPECT_EQ(root.value.size, 0);
  EXPECT_EQ(root.value.mtime, kNow);
  EXPECT_EQ(root.value.mode, 040000u);
  EXPECT_TRUE(root.value.is_dir);
}

TEST(MemBoxTest, ModeFollowsTheCreatingHost) {
  struct Case {
    uint16_t made_by;
    uint32_t attrs;
    const char* name;
    uint32_t mode;
  } cases[] = {
      {0x0314, 0x81b60000, "box\\f", 0100666},  // Unix
      {0x1314, 0x81a40000, "box\\f", 0100644},  // OS X
      {0x0314, 0x41ed0000, "box\\d", 040755},
      {0x0014, 0x20, "box\\f", 0100666},  // MS-DOS archive bit
      {0x0014, 0x21, "box\\f", 0100444},  // read-only
      {0x0014, 0x10, "box\\d", 040777},
      {0x0b14, 0x11, "box\\d", 040555},   // NTFS
      {0x0e14, 0x00, "box\\f", 0100666},  // VFAT
      {0x0a14, 0xffffffff, "box\\f", 0},  // a host with no known attributes
      {0x0a14, 0, "box\\d/", 040000},     // a trailing "/" marks a directory
      {0x0314, 0x81b60000, "box\\d/", 040666},
  };
  // With made_by high byte 0x03 or 0x13 the attributes' high 16 bits are the mode, 0x81b6 being
  // 0100666; with 0x00, 0x0b or 0x0e the DOS bits decide, read-only 0x01 giving 0100444 and 0x10 a
  // directory; 0x0a gives mode 0, and a trailing slash still makes a directory.
  for (const Case& c : cases) {
    BoxEntry e;
    e.stored_name = c.name;
    e.version_made_by = c.made_by;
    e.external_attrs = c.attrs;
    StatRecord st = StatEntry(e);
    EXPECT_EQ(st.mode, c.mode) << std::hex << c.made_by << " " << c.attrs << " " << c.name;
    EXPECT_EQ(st.is_dir, (c.mode & 0170000) == 040000) << c.name;
  }
}

TEST(MemBoxTest, DosTimeReadsAsUtc) {
  struct Case {
    uint16_t date, time;
    Time want;
  } cases[] = {
      {0x4e89, 0x5931, sys_days(year{2019} / 4 / 9) + hours{11} + minutes{9} + seconds{34}},
      {0x0021, 0x0000, sys_days(year{1980} / 1 / 1)},
      {0xff9f, 0xbf7d, sys_days(year{2107} / 12 / 31) + hours{23} + minutes{59} + seconds{58}},
      // Out-of-range fields carry over: day 0 of month 0 of 1980.
      {0x0000, 0x0000, sys_days(year{1979} / 11 / 30)},
  };
  // Date bits are years since 1980 (7), month (4) and day (5); time bits are hour (5), minute (6)
  // and two-second units (5), so 0x0021 is 1980-01-01 and the largest seconds value is 58.
  for (const Case& c : cases) {
    BoxEntry e;
    e.stored_name = "box\\f";
    e.dos_date = c.date;
    e.dos_time = c.time;
    EXPECT_EQ(StatEntry(e).mtime, c.want) << std::hex << c.date << " " << c.time;
  }
}

TEST(MemBoxTest, ReadersKeepTheirOwnPositions) {
  MemBox box(Shipped());
  auto a = MustOpen(box, "/index.html");
  auto b = MustOpen(box, "/index.html");
  char buf[5];
  // a takes 5 bytes, b then reads everything from its own start, and a goes on from byte 5.
  ASSERT_EQ(a->Read(buf, 5).n, 5u);
  EXPECT_EQ(ReadAll(*b), kPage);
  EXPECT_EQ(ReadAll(*a), kPage.substr(5));
  // Both look at the one content, uncopied.
  EXPECT_NE(a->Memory(), nullptr);
  EXPECT_EQ(a->Memory(), b->Memory());
  EXPECT_EQ(*a->Memory(), kPage);
}

TEST(MemBoxTest, ReadReachingTheEndThenEndOfFile) {
  MemBox box(Shipped());
  auto f = MustOpen(box, "/index.html");
  std::string buf(kPage.size(), '\0');
  ReadResult r = f->Read(buf.data(), buf.size());
  EXPECT_EQ(r.n, kPage.size());
  // A read that ends exactly at the end of the content still reports eof false; only the next
  // read, giving 0 bytes, reports it.
  EXPECT_FALSE(r.eof);
  EXPECT_EQ(buf, kPage);
  r = f->Read(buf.data(), buf.size());
  EXPECT_EQ(r.n, 0u);
  EXPECT_TRUE(r.eof);
  EXPECT_FALSE(r.err);
}

TEST(MemBoxTest, Seek) {
  MemBox box(Shipped());
  const int64_t size = static_cast<int64_t>(kPage.size());
  auto f = MustOpen(box, "/index.html");
  struct Step {
    int64_t offset;
    Whence whence;
    int64_t want;  // -1: fails, position kept
    std::string then_read;
  } steps[] = {
      {3, Whence::kStart, 3, kPage.substr(3)},
      {-4, Whence::kEnd, size - 4, kPage.substr(size - 4)},
      {0, Whence::kEnd, size, ""},
      {size + 100, Whence::kStart, size + 100, ""},
      {2, Whence::kStart, 2, ""},
      {5, Whence::kCurrent, 7, kPage.substr(7)},
      {-1, Whence::kStart, -1, ""},
      {-(size + 1), Whence::kEnd, -1, ""},
      {INT64_MAX, Whence::kEnd, -1, ""},
      {1, static_cast<Whence>(7), -1, ""},
  };
  int64_t pos = 0;
  for (const Step& s : steps) {
    auto r = f->Seek(s.offset, s.whence);
    if (s.want < 0) {
      EXPECT_FALSE(r.ok()) << s.offset;
      EXPECT_EQ(f->Seek(0, Whence::kCurrent).value, pos) << s.offset;
      continue;
    }
    ASSERT_TRUE(r.ok()) << s.offset << ": " << r.err.text;
    EXPECT_EQ(r.value, s.want);
    pos = s.want;
    // Reads only when something is expected or the seek went to or past the end, where a read must
    // give nothing, as for size + 100.
    if (s.then_read.empty() && s.want < size) continue;
    EXPECT_EQ(ReadAll(*f), s.then_read) << s.offset;
    // Puts the position back after reading, so a kCurrent step counts from the last sought
    // position: 2 plus 5 gives 7.
    f->Seek(pos, Whence::kStart);
  }
}

TEST(MemBoxTest, ClosedFile) {
  MemBox box(Shipped());
  auto f = MustOpen(box, "/sub/a.txt");
  // List fails on a file whether open or closed, with the same text before and after Close.
  EXPECT_EQ(f->List(0).err.text, "readdir a.txt: invalid argument");
  EXPECT_FALSE(f->Close());
  char buf[4];
  EXPECT_EQ(f->Stat().err.text, "file is closed");
  EXPECT_EQ(f->Read(buf, 4).err.text, "read a.txt: file is closed");
  EXPECT_EQ(f->Seek(0, Whence::kStart).err.text, "seek a.txt: file is closed");
  EXPECT_EQ(f->List(0).err.text, "readdir a.txt: invalid argument");
  // A second Close reports an error, and Memory gives nullptr once closed.
  EXPECT_EQ(f->Close().text, "already closed");
  EXPECT_EQ(f->Memory(), nullptr);
}

TEST(MemBoxTest, Directory) {
  MemBox box(Shipped());
  auto d = MustOpen(box, "/");
  char buf[4];
  EXPECT_EQ(d->Read(buf, 4).err.text, "read box: is a directory");
  EXPECT_EQ(d->Seek(0, Whence::kStart).err.text, "seek box: file is closed");
  EXPECT_EQ(d->Memory(), nullptr);
  // Closing a directory changes nothing, and says so.
  EXPECT_EQ(d->Close().text, "already closed");

  // Each List call starts again from the first entry: entries come in archive order, broken.js
  // included though it cannot be opened; 0 or a negative count gives all, and a count above the
  // total gives what there is.
  auto names = [&](int count) {
    std::vector<std::string> out;
    auto list = d->List(count);
    EXPECT_TRUE(list.ok()) << list.err.text;
    for (const StatRecord& st : list.value) out.push_back(st.name + (st.is_dir ? "/" : ""));
    return out;
  };
  const std::vector<std::string> all = {"index.html", "sub/", "broken.js"};
  EXPECT_EQ(names(0), all);
  EXPECT_EQ(names(-1), all);
  EXPECT_EQ(names(2), (std::vector<std::string>{"index.html", "sub/"}));
  EXPECT_EQ(names(10), all);
  EXPECT_TRUE(d->Stat().ok());
}

// The root's entry is what makes "/" open: a box without one still exists.
TEST(MemBoxTest, BoxWithoutRootEntry) {
  // The archive holds only the file, with no "box" directory entry.
  MemBox box(BoxOf({fixture::File("box\\index.html", kPage)}));
  EXPECT_EQ(box.Open("/").err.kind, ErrKind::kNotFound);
  auto f = MustOpen(box, "/index.html");
  EXPECT_EQ(ReadAll(*f), kPage);
}

TEST(MemBoxTest, EmptyFile) {
  // An empty file reads as nothing at once and stats with size 0.
  MemBox box(BoxOf({Dir("box"), fixture::File("box\\empty", "")}));
  auto f = MustOpen(box, "/empty");
  EXPECT_EQ(ReadAll(*f), "");
  EXPECT_EQ(f->Stat().value.size, 0);
}

}  // namespace
