#include "box_index.h"

#include <gtest/gtest.h>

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

Scan ScanFile(const std::string& path) {
  Scan s;
  s.index = ScanArchiveFile(path, kNow, [&](std::string_view l) { s.lines.emplace_back(l); });
  return s;
}

Scan ScanBytes(const std::string& bytes) {
  TempDir dir;
  return ScanFile(dir.Write("exe", bytes));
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
  std::string in_section = fixture::Pe({{0x400, static_cast<uint64_t>(zip.size())}, {0x2000, 0x10}});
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

TEST(BoxIndexTest, NamesAndDirectories) {
  Scan s = ScanBytes(fixture::Zip({
      File("box\\early.txt", "e"),  // before the root's entry
      Dir("box"),
      Dir("/box\\sub"),
      File("\\\\box/sub\\b.txt", "b"),
      File("box\\late.txt", "first"),
      File("box/late.txt", "second"),
      File("other\\x", "x"),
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

TEST(BoxIndexTest, CleanFilePath) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/opt/zorv/zorv", "/opt/zorv/zorv"},
      {"/opt//zorv/./bin/../zorv", "/opt/zorv/zorv"},
      {"/../zorv", "/zorv"},
      {"a/../../zorv", "../zorv"},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanFilePath(c.in), c.want) << c.in;
}

}  // namespace
