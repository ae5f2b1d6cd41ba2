#include "box/box_index.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.h"

namespace {

using fixture::Dir;
using fixture::File;
using fixture::TempDir;

const Time kNow = std::chrono::sys_days(std::chrono::year{2024} / 3 / 1);

struct Scan {
  BoxIndex index;
  std::vector<std::string> lines;

  const BoxEntry* Get(const std::string& box, const std::string& path) const {
    auto b = index.boxes.find(box);
    if (b == index.boxes.end()) return nullptr;
    auto e = b->second->entries.find(path);
    return e == b->second->entries.end() ? nullptr : e->second.get();
  }
};

Scan ScanFile(const std::string& path, const ScanLimits& limits = {}) {
  Scan s;
  s.index = ScanArchiveFile(
      path, kNow, [&](std::string_view l) { s.lines.emplace_back(l); }, limits);
  return s;
}

Scan ScanBytes(const std::string& bytes, const ScanLimits& limits = {}) {
  TempDir dir;
  return ScanFile(dir.Write("exe", bytes), limits);
}

// The bytes of content that the index holds, over all its entries.
uint64_t ContentHeld(const BoxIndex& index) {
  uint64_t held = 0;
  for (const auto& [name, box] : index.boxes) {
    for (const auto& [path, entry] : box->entries) {
      if (entry->content) held += entry->content->size();
    }
  }
  return held;
}

// What the central headers of `entries` count for together.
uint64_t DirectoryCharge(const std::vector<fixture::Entry>& entries) {
  uint64_t charge = 0;
  for (const fixture::Entry& e : entries) {
    charge += ZipHeaderCharge(e.name.size(), e.extra.size(), e.comment.size());
  }
  return charge;
}

std::string Overlaps(const std::string& stored_name) {
  return "error opening appended file " + stored_name +
         ": zip: entry overlaps another entry or the central directory";
}

// Where `bytes` first lie in the archive that `entries` make; offsets that
// entries are pointed at do not move anything.
uint32_t Where(const std::vector<fixture::Entry>& entries, const std::string& bytes,
               const fixture::Options& options = {}) {
  size_t at = fixture::Zip(entries, options).find(bytes);
  EXPECT_NE(at, std::string::npos);
  return static_cast<uint32_t>(at);
}

// Runs `body` in a forked child whose address space is limited to `bytes`
// and gives what it returned. A child that fails, or that its two-minute
// alarm ends, gives a text saying so instead.
std::string RunWithAddressLimit(rlim_t bytes, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid < 0) return "<no fork>";
  if (pid == 0) {
    close(fds[0]);
    alarm(120);
    const rlimit limit = {bytes, bytes};
    std::string out = "<cannot limit the address space>";
    int status = 1;
    if (setrlimit(RLIMIT_AS, &limit) == 0) {
      try {
        out = body();
        status = 0;
      } catch (...) {
        out = "<exception>";
      }
    }
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(status);  // past the destructors that would remove the parent's fixtures
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "<child failed>";
  return out;
}

std::vector<std::string> ChildNames(const BoxEntry* e) {
  std::vector<std::string> out;
  for (const auto& c : e->children) out.push_back(c->stored_name);
  return out;
}

TEST(BoxIndexTest, LauncherWithAppendedBox) {
  TempDir dir;
  const std::string page = "<!doctype html><title>t</title>\n";
  dir.Write("box/index.html", page);
  std::string exe = fixture::Launcher(dir, fixture::Elf(true, false, {{0x1000, 0x800}}));
  ASSERT_FALSE(exe.empty());

  Scan s = ScanFile(exe);
  EXPECT_TRUE(s.lines.empty());
  ASSERT_EQ(s.index.boxes.size(), 1u);
  const BoxEntry* root = s.Get("box", "");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->is_dir);
  EXPECT_EQ(root->stat_name, "box");
  EXPECT_EQ(root->mtime, kNow);
  EXPECT_EQ(ChildNames(root), std::vector<std::string>{"box\\index.html"});
  const BoxEntry* file = s.Get("box", "index.html");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(file->content, nullptr);
  EXPECT_EQ(*file->content, page);
  EXPECT_EQ(s.index.boxes.begin()->second->entries.size(), 2u);
}

// An archive whose offsets count from its own first byte, after an image or
// inside one of its sections.
TEST(BoxIndexTest, SelfRelativeArchiveIsFoundAfterTheImage) {
  const std::string zip = fixture::Zip({Dir("box"), File("box\\index.html", "page")});
  std::string in_section =
      fixture::Pe({{0x400, static_cast<uint64_t>(zip.size())}, {0x2000, 0x10}});
  in_section.replace(0x400, zip.size(), zip);
  struct Case {
    const char* what;
    std::string bytes;
    bool found;
  } cases[] = {
      {"after a PE image", fixture::Pe({{0x400, 0x200}}) + zip, true},
      {"after an ELF image", fixture::Elf(true, false, {{0x200, 0x100}}) + zip, true},
      {"after a Mach-O image", fixture::MachO(true, false, {{0, 0x800}}) + zip, true},
      {"inside a PE section", in_section, true},
      {"after bytes of no known format", std::string(3000, 'x') + zip, false},
  };
  for (const Case& c : cases) {
    Scan s = ScanBytes(c.bytes);
    EXPECT_TRUE(s.lines.empty()) << c.what;
    const BoxEntry* file = s.Get("box", "index.html");
    if (!c.found) {
      EXPECT_TRUE(s.index.boxes.empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(file && file->content) << c.what;
    EXPECT_EQ(*file->content, "page") << c.what;
  }
}

// A damaged entry is reported once and kept without content; the rest of the
// box stands.
TEST(BoxIndexTest, DamagedEntriesAreReportedAndKept) {
  auto page = [](auto change) {
    fixture::Entry e = File("box\\index.html", "<html>page</html>");
    change(e);
    return e;
  };
  struct Case {
    const char* what;
    fixture::Entry entry;
    std::string line;  // empty: nothing reported
    bool empty_content = false;
  } cases[] = {
      {"header offset at garbage", page([](auto& e) { e.header_offset = 3; }),
       "error opening appended file box\\index.html: zip: not a valid zip file"},
      {"unknown method", page([](auto& e) { e.method = 99; }),
       "error opening appended file box\\index.html: zip: unsupported compression algorithm"},
      {"size past the end", page([](auto& e) { e.compressed = e.uncompressed = 1 << 20; }),
       "error reading data for appended file box\\index.html: unexpected EOF"},
      {"empty file over garbage", page([](auto& e) {
         e.data.clear();
         e.bad_local_signature = true;
       }),
       "", true},
  };
  for (const Case& c : cases) {
    Scan s = ScanBytes(fixture::Zip({Dir("box"), c.entry, File("box\\next.txt", "next")}));
    if (c.line.empty()) {
      EXPECT_TRUE(s.lines.empty()) << c.what;
    } else {
      EXPECT_EQ(s.lines, std::vector<std::string>{c.line}) << c.what;
    }
    const BoxEntry* file = s.Get("box", "index.html");
    ASSERT_NE(file, nullptr) << c.what;
    if (c.empty_content) {
      ASSERT_NE(file->content, nullptr) << c.what;
      EXPECT_EQ(*file->content, "") << c.what;
    } else {
      EXPECT_EQ(file->content, nullptr) << c.what;
    }
    ASSERT_NE(s.Get("box", ""), nullptr) << c.what;
    ASSERT_NE(s.Get("box", "next.txt"), nullptr) << c.what;
    EXPECT_EQ(*s.Get("box", "next.txt")->content, "next") << c.what;
  }
}

// Each byte of the archive feeds one entry at most: the first in directory
// order that reaches it keeps it, and every later entry that reaches it is
// reported and kept without content.
TEST(BoxIndexTest, EntriesThatShareBytesAreDamaged) {
  using fixture::Entry;
  const Entry page = File("box\\index.html", "<html>page</html>");
  Entry deflated = File("box\\d", fixture::Deflate(std::string(4000, 'd')));
  deflated.method = 8;
  deflated.uncompressed = 4000;
  auto at = [](Entry e, const std::string& name, uint32_t offset) {
    e.name = name;
    e.header_offset = offset;
    return e;
  };
  // A local header of its own, laid where the archive holds something else.
  const std::string hidden = fixture::Local(File("box\\hidden", "secret"));
  auto inside = [](uint32_t offset) {
    Entry e = File("box\\inside", "");
    e.compressed = e.uncompressed = 6;
    e.header_offset = offset;
    return e;
  };

  std::vector<Entry> shared_page = {Dir("box"), page, page, page};
  shared_page[2].name = "box\\copy1";
  shared_page[3].name = "box\\copy2";
  shared_page[2].header_offset = shared_page[3].header_offset =
      Where(shared_page, fixture::Local(page));
  std::vector<Entry> shared_stream = {deflated, deflated, deflated};
  shared_stream[1] = at(deflated, "box\\d1", 0);
  shared_stream[2] = at(deflated, "box\\d2", 0);

  Entry commented = inside(0);
  commented.comment = hidden;
  std::vector<Entry> in_directory = {page, commented};
  in_directory[1].header_offset = Where(in_directory, hidden);

  const fixture::Options end_comment = fixture::With([&](auto& o) { o.comment = hidden; });
  std::vector<Entry> in_end_record = {page, inside(0)};
  in_end_record[1].header_offset = Where(in_end_record, hidden, end_comment);

  Entry long_stream = deflated;
  long_stream.compressed = static_cast<uint32_t>(deflated.data.size() + 20);

  const Entry outer = File("box\\outer", "head" + hidden + "tail");
  std::vector<Entry> in_data = {outer, inside(0)};
  in_data[1].header_offset = Where(in_data, hidden);
  std::vector<Entry> in_data_listed_first = {inside(0), outer};
  in_data_listed_first[0].header_offset = Where(in_data_listed_first, hidden);

  // Two files of one size, each pointed at the other's bytes.
  std::vector<Entry> crossed = {File("box\\x", "xxxx"), File("box\\y", "yyyy")};
  crossed[0].header_offset = Where(crossed, fixture::Local(crossed[1]));
  crossed[1].header_offset = 0;

  struct Case {
    const char* what;
    std::vector<Entry> entries;
    fixture::Options options;
    std::vector<std::string> damaged;                       // in directory order
    std::vector<std::pair<std::string, std::string>> kept;  // path, content
  } cases[] = {
      {"entries side by side",
       {Dir("box"), File("box\\a", "aaa"), File("box\\b", "b"), File("box\\c", "cc")},
       {},
       {},
       {{"a", "aaa"}, {"b", "b"}, {"c", "cc"}}},
      {"entries sharing a stored file's bytes",
       shared_page,
       {},
       {"box\\copy1", "box\\copy2"},
       {{"index.html", page.data}}},
      {"entries sharing a deflated stream",
       shared_stream,
       {},
       {"box\\d1", "box\\d2"},
       {{"d", std::string(4000, 'd')}}},
      {"a local header inside the central directory",
       in_directory,
       {},
       {"box\\inside"},
       {{"index.html", page.data}}},
      {"a local header inside the end record's comment",
       in_end_record,
       end_comment,
       {"box\\inside"},
       {{"index.html", page.data}}},
      {"data that run into the central directory",
       {page, long_stream},
       {},
       {"box\\d"},
       {{"index.html", page.data}}},
      {"a local header inside an earlier entry's data",
       in_data,
       {},
       {"box\\inside"},
       {{"outer", outer.data}}},
      {"data around a local header read before",
       in_data_listed_first,
       {},
       {"box\\outer"},
       {{"inside", "secret"}}},
      {"entries listed out of file order", crossed, {}, {}, {{"x", "yyyy"}, {"y", "xxxx"}}},
  };
  for (const Case& c : cases) {
    Scan s = ScanBytes(fixture::Zip(c.entries, c.options));
    std::vector<std::string> lines;
    for (const std::string& name : c.damaged) lines.push_back(Overlaps(name));
    EXPECT_EQ(s.lines, lines) << c.what;
    for (const std::string& name : c.damaged) {
      const BoxEntry* e = s.Get("box", name.substr(4));
      ASSERT_NE(e, nullptr) << c.what << ": " << name;
      EXPECT_EQ(e->content, nullptr) << c.what << ": " << name;
    }
    for (const auto& [path, content] : c.kept) {
      const BoxEntry* e = s.Get("box", path);
      ASSERT_TRUE(e && e->content) << c.what << ": " << path;
      EXPECT_EQ(*e->content, content) << c.what << ": " << path;
    }
  }
}

// Many entries over one file's bytes cost one copy, and a line each.
TEST(BoxIndexTest, ThousandsOfEntriesOverOneFileHoldOneCopy) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + "\n";
  std::vector<fixture::Entry> entries = {Dir("box"), File("box\\index.html", text)};
  const uint32_t shared = Where(entries, fixture::Local(entries[1]));
  for (int i = 0; i < 5000; ++i) {
    fixture::Entry copy = File("box\\copy" + std::to_string(i), "");
    copy.compressed = copy.uncompressed = static_cast<uint32_t>(text.size());
    copy.header_offset = shared;
    entries.push_back(copy);
  }
  Scan s = ScanBytes(fixture::Zip(entries));
  ASSERT_EQ(s.lines.size(), 5000u);
  EXPECT_EQ(s.lines.front(), Overlaps("box\\copy0"));
  EXPECT_EQ(s.lines.back(), Overlaps("box\\copy4999"));
  EXPECT_EQ(ContentHeld(s.index), text.size());
  const BoxEntry* page = s.Get("box", "index.html");
  ASSERT_TRUE(page && page->content);
  EXPECT_EQ(*page->content, text);
  EXPECT_EQ(s.Get("box", "copy4999")->content, nullptr);
}

// What all entries hold together is bounded like one entry; an entry that
// would pass the bound is reported and kept without content, and one that
// fits after it is still read.
TEST(BoxIndexTest, ContentOfAllFilesIsBounded) {
  fixture::Entry packed = File("box\\packed", fixture::Deflate(std::string(60, 'p')));
  packed.method = 8;
  packed.uncompressed = 60;
  const std::vector<fixture::Entry> entries = {
      Dir("box"),
      File("box\\a", std::string(100, 'a')),
      File("box\\big", std::string(101, 'b')),  // over one entry's bound
      File("box\\c", std::string(100, 'c')),
      File("box\\d", std::string(60, 'd')),
      packed,
      File("box\\e", std::string(50, 'e')),  // exactly to the bound
      File("box\\empty", ""),
      File("box\\f", "f"),
  };
  // The content gets what the directory leaves: 250 bytes.
  const uint64_t total = DirectoryCharge(entries) + 250;
  const ScanLimits limits{.entry_bytes = 100, .total_bytes = total};
  Scan s = ScanBytes(fixture::Zip(entries), limits);
  const std::string over =
      ": zip: central directory and content of all files over " + std::to_string(total) + " bytes";
  EXPECT_EQ(s.lines, (std::vector<std::string>{
                         "error reading data for appended file box\\big: zip: entry too large",
                         "error reading data for appended file box\\d" + over,
                         "error reading data for appended file box\\packed" + over,
                         "error reading data for appended file box\\f" + over,
                     }));
  for (const char* path : {"a", "c", "e", "empty"}) {
    EXPECT_NE(s.Get("box", path)->content, nullptr) << path;
  }
  for (const char* path : {"big", "d", "packed", "f"}) {
    EXPECT_EQ(s.Get("box", path)->content, nullptr) << path;
  }
  EXPECT_EQ(ContentHeld(s.index), 250u);
}

// Names, extra fields and comments count toward the same total: headers that
// would pass it are left out of the index, with one line that says so, and
// the content gets what the headers kept leave.
TEST(BoxIndexTest, TheDirectoryCountsTowardTheTotal) {
  fixture::Entry noted = File("box\\noted", "n");
  noted.comment = std::string(5000, 'c');
  fixture::Entry extended = File("box\\extended", "x");
  extended.extra = std::string(5000, 'e');
  const std::vector<fixture::Entry> entries = {Dir("box"), File("box\\index.html", "page"), noted,
                                               extended, File("box\\late", "l")};
  const std::vector<fixture::Entry> kept(entries.begin(), entries.begin() + 3);
  struct Case {
    const char* what;
    uint64_t total;
    std::vector<std::string> lines;
    std::vector<std::string> held;  // paths with content
  } cases[] = {
      {"room for all",
       DirectoryCharge(entries) + 7,
       {},
       {"index.html", "noted", "extended", "late"}},
      {"room for the headers, not all the content",
       DirectoryCharge(entries) + 6,
       {"error reading data for appended file box\\late: zip: central directory and content of "
        "all files over " +
        std::to_string(DirectoryCharge(entries) + 6) + " bytes"},
       {"index.html", "noted", "extended"}},
      {"room for three headers",
       DirectoryCharge(kept) + 5,
       {"error reading appended archive: zip: central directory over " +
        std::to_string(DirectoryCharge(kept) + 5) + " bytes; the last 2 of 5 entries left out"},
       {"index.html", "noted"}},
  };
  for (const Case& c : cases) {
    Scan s = ScanBytes(fixture::Zip(entries), {.entry_bytes = 100, .total_bytes = c.total});
    EXPECT_EQ(s.lines, c.lines) << c.what;
    std::vector<std::string> held;
    for (const char* path : {"index.html", "noted", "extended", "late"}) {
      const BoxEntry* e = s.Get("box", path);
      if (e && e->content) held.push_back(path);
    }
    EXPECT_EQ(held, c.held) << c.what;
  }
  // Left out means not in the index at all.
  Scan s = ScanBytes(fixture::Zip(entries), {.total_bytes = DirectoryCharge(kept)});
  EXPECT_NE(s.Get("box", "noted"), nullptr);
  EXPECT_EQ(s.Get("box", "extended"), nullptr);
  EXPECT_EQ(s.Get("box", "late"), nullptr);
}

// What reading an entry produced before its damage showed counts toward the
// same total as kept content: once damaged entries have nearly filled it,
// the next that declare more than is left are refused without being read,
// and a small file that fits what is left is still read.
TEST(BoxIndexTest, DamagedEntriesCountWhatReadingThemProduced) {
  std::string text;
  for (int i = 0; text.size() < 150000; ++i) text += std::to_string(i * 7919 % 100003) + ",";
  text.resize(150000);
  std::vector<fixture::Entry> entries = {Dir("box")};
  for (int i = 0; i < 3; ++i) {
    // A stream that ends 50 bytes short of the 150,050 it declares.
    fixture::Entry cut = File("box\\cut" + std::to_string(i), fixture::Deflate(text));
    cut.method = 8;
    cut.uncompressed = 150050;
    entries.push_back(cut);
  }
  entries.push_back(File("box\\small", std::string(100, 's')));
  const uint64_t charge = DirectoryCharge(entries);
  const auto line = [](const char* name, const std::string& why) {
    return "error reading data for appended file box\\" + std::string(name) + ": " + why;
  };
  const auto over = [](uint64_t total) {
    return "zip: central directory and content of all files over " + std::to_string(total) +
           " bytes";
  };
  const std::string eof = kUnexpectedEof;
  // Each cut entry must find room for what it declares, and leaves 50 bytes
  // of that room once read.
  const uint64_t all = charge + 2 * 150000 + 150050 + 100;
  const uint64_t two = charge + 150000 + 150050 + 50;
  const uint64_t one = charge + 150050 + 50;
  const uint64_t short_of_small = one - 1;
  struct Case {
    const char* what;
    uint64_t total;
    std::vector<std::string> lines;
    bool small_read;
  } cases[] = {
      {"room to read every cut entry",
       all,
       {line("cut0", eof), line("cut1", eof), line("cut2", eof)},
       true},
      {"room to read two",
       two,
       {line("cut0", eof), line("cut1", eof), line("cut2", over(two))},
       true},
      {"the first nearly fills the total",
       one,
       {line("cut0", eof), line("cut1", over(one)), line("cut2", over(one))},
       true},
      {"the first leaves too little for the small file",
       short_of_small,
       {line("cut0", eof), line("cut1", over(short_of_small)), line("cut2", over(short_of_small)),
        line("small", over(short_of_small))},
       false},
  };
  for (const Case& c : cases) {
    Scan s = ScanBytes(fixture::Zip(entries), {.total_bytes = c.total});
    EXPECT_EQ(s.lines, c.lines) << c.what;
    const BoxEntry* small = s.Get("box", "small");
    ASSERT_NE(small, nullptr) << c.what;
    EXPECT_EQ(small->content != nullptr, c.small_read) << c.what;
    EXPECT_EQ(ContentHeld(s.index), c.small_read ? 100u : 0u) << c.what;
  }
}

// A deflated entry costs what its data inflate to, not what it declares:
// with far less address space than the entries declare, each one fails on
// its own data, and the page after them is read.
TEST(BoxIndexTest, DeclaredSizesAreNotTakenOnTrust) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
#endif
  std::vector<fixture::Entry> entries = {Dir("box")};
  std::string want;
  for (int i = 0; i < 4; ++i) {
    // Block type 3 does not exist, so the first byte is already damage; the
    // bytes after it are enough for deflate to reach the declared size.
    fixture::Entry bomb = File("box\\bomb" + std::to_string(i), "\x07" + std::string(1100000, 0));
    bomb.method = 8;
    bomb.uncompressed = 1000u << 20;
    entries.push_back(bomb);
    want += "error reading data for appended file " + bomb.name + ": flate: corrupt input\n";
  }
  entries.push_back(File("box\\index.html", "page"));
  want += "page\n";
  TempDir dir;
  const std::string exe = dir.Write("exe", fixture::Zip(entries));
  std::string got = RunWithAddressLimit(rlim_t{512} << 20, [&] {
    Scan s = ScanFile(exe);
    std::string out;
    for (const std::string& line : s.lines) out += line + "\n";
    const BoxEntry* page = s.Get("box", "index.html");
    return out + (page && page->content ? *page->content : "<no page>") + "\n";
  });
  EXPECT_EQ(got, want);
}

// Memory that runs out while one entry is handled, here in reporting its
// damage, costs that entry alone.
TEST(BoxIndexTest, RunningOutOfMemoryIsOneEntrysDamage) {
  fixture::Entry broken = File("box\\broken", "bytes");
  broken.bad_local_signature = true;
  TempDir dir;
  std::vector<std::string> lines;
  bool failed = false;
  BoxIndex index = ScanArchiveFile(
      dir.Write("exe", fixture::Zip({Dir("box"), broken, File("box\\next", "next")})), kNow,
      [&](std::string_view l) {
        if (!failed) {
          failed = true;
          throw std::bad_alloc();
        }
        lines.emplace_back(l);
      });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "error reading data for appended file box\\broken: out of memory"});
  const Box& box = *index.boxes.at("box");
  EXPECT_EQ(box.entries.at("broken")->content, nullptr);
  ASSERT_NE(box.entries.at("next")->content, nullptr);
  EXPECT_EQ(*box.entries.at("next")->content, "next");
}

// The archive writer's layout: local header, data, data descriptor, and the
// next local header right behind it.
TEST(BoxIndexTest, EveryFileOfTheWritersLayoutIsRead) {
  TempDir dir;
  const std::map<std::string, std::string> files = {{"index.html", "<!doctype html>"},
                                                    {"a.js", std::string(70000, 'a')},
                                                    {"empty", ""},
                                                    {"sub/b.css", "b {}"},
                                                    {"sub/c.txt", "c"}};
  for (const auto& [path, content] : files) dir.Write("box/" + path, content);
  std::string exe = fixture::Launcher(dir, fixture::Elf(true, false, {{0x1000, 0x800}}));
  ASSERT_FALSE(exe.empty());
  Scan s = ScanFile(exe);
  EXPECT_TRUE(s.lines.empty());
  for (const auto& [path, content] : files) {
    const BoxEntry* e = s.Get("box", path);
    ASSERT_TRUE(e && e->content) << path;
    EXPECT_EQ(*e->content, content) << path;
  }
}

TEST(BoxIndexTest, NamesAndDirectories) {
  Scan s = ScanBytes(fixture::Zip({
      File("box\\early.txt", "e"),  // before the root's entry
      Dir("box"), Dir("/box\\sub"), File("\\\\box/sub\\b.txt", "b"), File("box\\late.txt", "first"),
      File("box/late.txt", "second"), File("other\\x", "x"),
      File("lonely\\y", "y"),  // a box without a root entry
  }));
  EXPECT_TRUE(s.lines.empty());
  std::vector<std::string> boxes;
  for (const auto& [name, box] : s.index.boxes) boxes.push_back(name);
  EXPECT_EQ(boxes, (std::vector<std::string>{"box", "lonely", "other"}));

  ASSERT_NE(s.Get("box", "early.txt"), nullptr);
  const BoxEntry* root = s.Get("box", "");
  ASSERT_NE(root, nullptr);
  ASSERT_FALSE(root->children.empty());
  EXPECT_EQ(root->children[0]->stored_name, "/box\\sub");
  for (const auto& c : root->children) EXPECT_NE(c->stored_name, "box\\early.txt");

  const BoxEntry* sub = s.Get("box", "sub");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->stat_name, "sub");
  EXPECT_EQ(ChildNames(sub), std::vector<std::string>{"\\\\box/sub\\b.txt"});
  EXPECT_EQ(*s.Get("box", "sub/b.txt")->content, "b");
  EXPECT_EQ(*s.Get("box", "late.txt")->content, "second");

  EXPECT_EQ(s.Get("lonely", ""), nullptr);
  EXPECT_NE(s.Get("lonely", "y"), nullptr);
}

TEST(BoxIndexTest, NoArchiveGivesAnEmptyIndexSilently) {
  TempDir dir;
  for (const std::string& path : {dir.Write("plain", "no archive here"), dir.Write("empty", ""),
                                  (dir.path() / "missing").string()}) {
    Scan s = ScanFile(path);
    EXPECT_TRUE(s.index.boxes.empty()) << path;
    EXPECT_TRUE(s.lines.empty()) << path;
  }
  std::vector<std::string> lines;
  BoxIndex own = ScanRunningExecutable(kNow, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(own.boxes.empty());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
