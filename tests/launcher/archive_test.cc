#include "box/archive.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"

namespace {

using fixture::Entry;
using fixture::Zip;

Result<std::vector<ZipEntry>> Directory(const std::string& bytes) {
  MemorySource src(bytes);
  return ReadZipDirectory(src);
}

// A deflated entry of `length` bytes of text that declares `declared`; the
// windows that checking the data inflates into end every 64 KiB.
Entry Inflating(size_t length, size_t declared) {
  std::string text;
  for (size_t i = 0; text.size() < length; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  text.resize(length);
  Entry e = fixture::File("box\\f", fixture::Deflate(text));
  e.method = 8;
  e.uncompressed = static_cast<uint32_t>(declared);
  return e;
}

TEST(ArchiveTest, DirectoryFieldsAreRead) {
  Entry e = fixture::File("box\\index.html", "hello");
  e.dos_time = 0x5931;
  e.dos_date = 0x4e89;
  Entry d = fixture::Dir("box");
  std::string bytes = "prefix" + Zip({d, e}, fixture::With([](auto& o) { o.base = 6; }));
  auto r = Directory(bytes);
  ASSERT_TRUE(r.ok()) << r.err.text;
  ASSERT_EQ(r.value.size(), 2u);
  EXPECT_EQ(r.value[0].name, "box");
  EXPECT_TRUE(r.value[0].dir_mark);
  EXPECT_EQ(r.value[0].version_made_by, 0x0014);
  EXPECT_EQ(r.value[0].header_offset, 6);
  const ZipEntry& z = r.value[1];
  EXPECT_EQ(z.name, "box\\index.html");
  EXPECT_FALSE(z.dir_mark);
  EXPECT_EQ(z.version_made_by, 0x0314);
  EXPECT_EQ(z.dos_time, 0x5931);
  EXPECT_EQ(z.dos_date, 0x4e89);
  EXPECT_EQ(z.uncompressed_size, 5u);
  EXPECT_EQ(z.external_attrs, 0x81b60000u);
  EXPECT_EQ(z.header_offset, 6 + 33 + 0);  // after the first entry's header
}

// Where the directory and the end record lie, comment and all, so that no
// entry's data are read from them.
TEST(ArchiveTest, RecordsOfTheArchive) {
  const std::string bytes = "prefix" + Zip({fixture::Dir("box"), fixture::File("box\\a", "x")},
                                           fixture::With([](auto& o) {
                                             o.base = 6;
                                             o.comment = "note";
                                           }));
  MemorySource src(bytes);
  ZipRecords records;
  ASSERT_TRUE(ReadZipDirectory(src, &records).ok());
  const int64_t directory = static_cast<int64_t>(bytes.find("PK\1\2"));
  const int64_t end = static_cast<int64_t>(bytes.find("PK\5\6"));
  EXPECT_EQ(records.directory.begin, directory);
  EXPECT_EQ(records.directory.end, end);
  EXPECT_EQ(records.end_record.begin, end);
  EXPECT_EQ(records.end_record.end, static_cast<int64_t>(bytes.size()));
}

// Of the comment only the directory's mark is read, and the extra field is
// skipped.
TEST(ArchiveTest, CommentsMarkDirectoriesOnly) {
  struct Case {
    const char* comment;
    bool dir;
  } cases[] = {{"dir", true}, {"", false}, {"di", false}, {"dirt", false}, {"DIR", false}};
  std::vector<Entry> entries;
  for (const Case& c : cases) {
    Entry e = fixture::File("box\\" + std::string(c.comment), "x");
    e.comment = c.comment;
    e.extra = "dir";
    entries.push_back(e);
  }
  auto r = Directory(Zip(entries));
  ASSERT_TRUE(r.ok()) << r.err.text;
  ASSERT_EQ(r.value.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r.value[i].name, entries[i].name);
    EXPECT_EQ(r.value[i].dir_mark, cases[i].dir) << cases[i].comment;
  }
}

// Headers are kept while their charges fit the budget: from the first that
// does not on, they are only checked to be there, and counted.
TEST(ArchiveTest, DirectoryIsKeptWithinItsBudget) {
  Entry named = fixture::File("box\\" + std::string(1000, 'n'), "x");
  Entry commented = fixture::File("box\\c", "x");
  commented.comment = std::string(1000, 'c');
  Entry extended = fixture::File("box\\e", "x");
  extended.extra = std::string(1000, 'e');
  const Entry small = fixture::File("box\\s", "x");
  const std::vector<Entry> entries = {named, commented, extended, small};
  const std::string bytes = Zip(entries);
  // Each header as stored, and its name twice more.
  std::vector<uint64_t> charges;
  for (const Entry& e : entries) {
    charges.push_back(46 + 3 * e.name.size() + e.extra.size() + e.comment.size());
    EXPECT_EQ(ZipHeaderCharge(e.name.size(), e.extra.size(), e.comment.size()), charges.back());
  }
  const uint64_t all = charges[0] + charges[1] + charges[2] + charges[3];
  struct Case {
    uint64_t budget;
    size_t kept;
  } cases[] = {
      {UINT64_MAX, 4},
      {all, 4},
      {all - 1, 3},
      {charges[0] + charges[1], 2},
      {charges[0] + charges[1] + charges[2] - 1, 2},  // the small one after it is left out too
      {charges[0] - 1, 0},
      {0, 0},
  };
  for (const Case& c : cases) {
    MemorySource src(bytes);
    ZipRecords records;
    auto r = ReadZipDirectory(src, &records, c.budget);
    ASSERT_TRUE(r.ok()) << c.budget << ": " << r.err.text;
    ASSERT_EQ(r.value.size(), c.kept) << c.budget;
    uint64_t charged = 0;
    for (size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(r.value[i].name, entries[i].name) << c.budget;
      charged += charges[i];
    }
    EXPECT_EQ(records.charged, charged) << c.budget;
    EXPECT_EQ(records.left_out, entries.size() - c.kept) << c.budget;
    EXPECT_EQ(records.directory.end, static_cast<int64_t>(bytes.find("PK\5\6"))) << c.budget;
  }
  // Left out or not, every header announced must be there.
  std::string cut = bytes;
  cut.replace(cut.rfind("PK\1\2"), 4, "PK\0\0");
  MemorySource src(cut);
  EXPECT_EQ(ReadZipDirectory(src, nullptr, 0).err.text, kZipNotValid);
}

// Where the end record is and what it says decide whether bytes are an archive.
TEST(ArchiveTest, EndRecordAndDirectory) {
  const std::vector<Entry> one = {fixture::File("box\\a", "x")};
  std::string dangling = Zip(one);
  dangling[dangling.size() - 2] = 5;  // a comment length with no comment behind it
  struct Case {
    const char* what;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain archive", Zip(one), true},
      {"comment past the last 1,024 bytes",
       Zip(one, fixture::With([](auto& o) { o.comment = std::string(2000, 'c'); })), true},
      {"comment of 65,000 bytes",
       Zip(one, fixture::With([](auto& o) { o.comment = std::string(65000, 'c'); })), true},
      {"record further back than 66,560 bytes", Zip(one) + std::string(66560, 'g'), false},
      {"record whose comment runs past the end", dangling, false},
      {"directory offset outside",
       Zip(one, fixture::With([](auto& o) { o.directory_offset = 1000; })), false},
      {"more headers announced than present",
       Zip(one, fixture::With([](auto& o) { o.announced = 2; })), false},
      {"shorter than an end record", std::string("PK\5\6", 4), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto r = Directory(c.bytes);
    EXPECT_EQ(r.ok(), c.valid) << c.what << ": " << r.err.text;
    if (c.valid) {
      EXPECT_EQ(r.value.size(), 1u) << c.what;
    }
  }
  EXPECT_EQ(Directory(Zip(one, fixture::With([](auto& o) { o.directory_offset = 1000; }))).err.text,
            kZipNotValid);
}

struct Read {
  Error open_err;
  Result<std::string> content;
  uint64_t spent = 0;
};

// Reads the one entry of an archive; with `keep`, from that many bytes of it
// only, as when the file ends inside the entry's data.
Read ReadOne(const Entry& e, size_t keep = 0, uint64_t max_size = kMaxEntrySize) {
  std::string bytes = Zip({e});
  MemorySource whole(bytes);
  auto dir = ReadZipDirectory(whole);
  EXPECT_TRUE(dir.ok()) << dir.err.text;
  MemorySource src(std::string_view(bytes).substr(0, keep ? keep : bytes.size()));
  Read out;
  Result<int64_t> at = OpenZipEntry(src, dir.value.at(0));
  if (!at.ok()) {
    out.open_err = at.err;
    return out;
  }
  out.spent = UINT64_MAX;
  out.content = ReadZipEntry(src, dir.value[0], at.value, max_size, &out.spent);
  return out;
}

TEST(ArchiveTest, EntryContent) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
  Entry stored = fixture::File("box\\s", "stored bytes");
  Entry deflated = fixture::File("box\\d", fixture::Deflate(text));
  deflated.method = 8;
  deflated.uncompressed = static_cast<uint32_t>(text.size());
  Entry empty_deflated = fixture::File("box\\e", fixture::Deflate(""));
  empty_deflated.method = 8;
  empty_deflated.uncompressed = 0;
  // Exactly two of the windows that checking the data inflates into.
  const std::string two_windows = text.substr(0, 128 * 1024);
  Entry deflated_windows = fixture::File("box\\w", fixture::Deflate(two_windows));
  deflated_windows.method = 8;
  deflated_windows.uncompressed = static_cast<uint32_t>(two_windows.size());

  for (auto [e, want] :
       {std::pair{stored, std::string("stored bytes")}, std::pair{deflated, text},
        std::pair{empty_deflated, std::string()}, std::pair{deflated_windows, two_windows}}) {
    Read r = ReadOne(e);
    ASSERT_FALSE(r.open_err) << e.name << ": " << r.open_err.text;
    ASSERT_TRUE(r.content.ok()) << e.name << ": " << r.content.err.text;
    EXPECT_EQ(r.content.value, want) << e.name;
    // One buffer of exactly the content's size (small ones sit inline).
    EXPECT_EQ(r.content.value.capacity(), std::max<size_t>(want.size(), 15)) << e.name;
  }
}

// Damage shows as an error of opening or of reading, never as a crash or a
// giant allocation.
TEST(ArchiveTest, DamagedEntries) {
  const std::string text(5000, 'z');
  const std::string packed = fixture::Deflate(text);
  auto make = [&](auto change) {
    Entry e = fixture::File("box\\f", "0123456789");
    change(e);
    return e;
  };
  auto deflated = [&](auto change) {
    Entry e = fixture::File("box\\f", packed);
    e.method = 8;
    e.uncompressed = static_cast<uint32_t>(text.size());
    change(e);
    return e;
  };
  struct Case {
    const char* what;
    Entry entry;
    const char* open_err;  // empty when opening succeeds
    const char* read_err;
    size_t keep = 0;
  } cases[] = {
      {"no local header signature", make([](Entry& e) { e.bad_local_signature = true; }),
       kZipNotValid, ""},
      {"unknown method", make([](Entry& e) { e.method = 12; }), kZipUnsupportedMethod, ""},
      {"local header beyond the end", make([](Entry& e) { e.header_offset = 100000; }),
       kUnexpectedEof, ""},
      {"stored size past the end", make([](Entry& e) {
         e.compressed = 0xfffffff0;
         e.uncompressed = 0xfffffff0;
       }),
       "", kUnexpectedEof},
      {"stored, fewer bytes than its size", make([](Entry& e) { e.compressed = 4; }), "",
       kUnexpectedEof},
      {"stored, more bytes than its size", make([](Entry& e) { e.uncompressed = 4; }), "",
       kZipNotValid},
      {"deflated, absurd size", deflated([](Entry& e) { e.uncompressed = 0xfffffff0; }), "",
       kUnexpectedEof},
      {"deflated, stream ends early",
       deflated([&](Entry& e) { e.uncompressed = static_cast<uint32_t>(text.size() + 1); }), "",
       kUnexpectedEof},
      {"deflated, stream goes on",
       deflated([&](Entry& e) { e.uncompressed = static_cast<uint32_t>(text.size() - 1); }), "",
       kZipNotValid},
      {"deflated, file ends inside the data", deflated([](Entry&) {}), "", kUnexpectedEof,
       30 + 6 + packed.size() / 2},
      {"deflated, garbage", deflated([](Entry& e) { e.data = std::string(40, '\xff'); }), "",
       "flate: corrupt input"},
      {"one byte past a window of the declared size", Inflating(65536, 65535), "", kZipNotValid},
      {"one byte short, past the first window", Inflating(65536, 65537), "", kUnexpectedEof},
      {"one byte past the third window", Inflating(196609, 196608), "", kZipNotValid},
      {"one byte short of the third window", Inflating(196608, 196609), "", kUnexpectedEof},
  };
  for (const Case& c : cases) {
    Read r = ReadOne(c.entry, c.keep);
    EXPECT_EQ(r.open_err.text, c.open_err) << c.what;
    if (*c.open_err) continue;
    EXPECT_FALSE(r.content.ok()) << c.what;
    EXPECT_EQ(r.content.err.text, c.read_err) << c.what;
  }
}

// A failed read tells how far into the content it came before the damage
// showed, so that a caller can count that work; it never passes the
// declared size, and nothing is spent on a size refused before reading.
TEST(ArchiveTest, FailedReadsTellWhatTheyProduced) {
  auto stored = [](uint32_t compressed, uint32_t uncompressed) {
    Entry e = fixture::File("box\\s", std::string(10, 's'));
    e.compressed = compressed;
    e.uncompressed = uncompressed;
    return e;
  };
  Entry garbage = Inflating(5000, 5000);
  garbage.data = std::string(40, '\xff');
  struct Case {
    const char* what;
    Entry entry;
    const char* err;  // empty when the content is given
    uint64_t spent;
    uint64_t max_size = kMaxEntrySize;
  } cases[] = {
      {"stored, given", stored(10, 10), "", 0},
      {"deflated, given", Inflating(200000, 200000), "", 0},
      {"stored, more bytes than its size", stored(10, 4), kZipNotValid, 4},
      {"stored, fewer bytes than its size", stored(4, 10), kUnexpectedEof, 0},
      {"stored, over the size bound", stored(10, 10), kZipTooLarge, 0, 9},
      {"deflated, over the size bound", Inflating(5000, 5000), kZipTooLarge, 0, 4999},
      {"deflated, more than deflate can give", Inflating(5000, 0xfffffff0), kUnexpectedEof, 0},
      {"deflated, garbage from the first byte", garbage, "flate: corrupt input", 0},
      {"deflated, stream ends early", Inflating(5000, 5001), kUnexpectedEof, 5000},
      {"deflated, stream goes on", Inflating(5000, 4999), kZipNotValid, 4999},
      {"ends early, past the third window", Inflating(200000, 250000), kUnexpectedEof, 200000},
      {"goes on, past the third window", Inflating(200000, 199999), kZipNotValid, 199999},
  };
  for (const Case& c : cases) {
    Read r = ReadOne(c.entry, 0, c.max_size);
    ASSERT_FALSE(r.open_err) << c.what << ": " << r.open_err.text;
    EXPECT_EQ(r.content.err.text, c.err) << c.what;
    EXPECT_EQ(r.spent, c.spent) << c.what;
  }
}

// The size bound holds even where the data could in principle inflate that far.
TEST(ArchiveTest, SizeOverTheBoundIsRefusedBeforeAllocating) {
  Entry e = fixture::File("box\\big", std::string(1100000, '\0'));
  e.method = 8;
  e.uncompressed = static_cast<uint32_t>(kMaxEntrySize + 1);
  Read r = ReadOne(e);
  ASSERT_FALSE(r.open_err);
  EXPECT_EQ(r.content.err.text, kZipTooLarge);
}

// The caller may set a smaller bound, for stored and deflated data alike.
TEST(ArchiveTest, SizeBoundIsTheCallers) {
  Entry deflated = fixture::File("box\\d", fixture::Deflate("0123456789"));
  deflated.method = 8;
  deflated.uncompressed = 10;
  for (const Entry& e : {fixture::File("box\\s", "0123456789"), deflated}) {
    EXPECT_EQ(ReadOne(e, 0, 10).content.value, "0123456789") << e.name;
    EXPECT_EQ(ReadOne(e, 0, 9).content.err.text, kZipTooLarge) << e.name;
  }
}

}  // namespace
