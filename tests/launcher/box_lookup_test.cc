/*
 * Tests LookupBox, which turns a box name into a FileBox by trying each place in the order given.
 * The two places are an index scanned from an archive appended to an executable and a source
 * directory. IndexOf builds such an index from zip entries, and Read reduces a looked-up box to
 * one file's content or the open error's text. The cases check which place wins, how a "/" in the
 * name maps in each place, and the error text for names that cannot be found or are absolute.
 */
#include "box/box_lookup.h"

#include <gtest/gtest.h>

#include "archive_fixture.h"

namespace {

// The usual order, archive before source directory, shared by most cases here.
const std::vector<BoxPlace> kOrder = {BoxPlace::kAppendedArchive, BoxPlace::kSourceDirectory};

// Writes the zip to a file named "exe" in a fresh temporary directory and scans it with a zero
// Time and a callback that ignores its string.
BoxIndex IndexOf(const std::vector<fixture::Entry>& entries) {
  fixture::TempDir dir;
  return ScanArchiveFile(dir.Write("exe", fixture::Zip(entries)), Time{}, [](std::string_view) {});
}

// The content of `name` in `box`, or the open error's text.
std::string Read(FileBox& box, std::string_view name) {
  auto f = box.Open(name);
  if (!f.ok()) return f.err.text;
  // One Read of at most 100 bytes is enough for the short contents used here; resizing to n keeps
  // only the bytes actually read.
  std::string out(100, '\0');
  out.resize(f.value->Read(out.data(), out.size()).n);
  return out;
}

TEST(BoxLookupTest, ArchiveFirstThenSourceDirectory) {
  fixture::TempDir src;
  src.Write("box/index.html", "from the source directory");
  src.Write("a-b/index.html", "dashed");
  const std::string source_dir = src.path().string();
  const BoxIndex archived =
      IndexOf({fixture::Dir("box"), fixture::File("box\\index.html", "from the archive"),
               fixture::File("x-y\\index.html", "slashed name")});

  // Both places hold "box", so under kOrder the archive's copy is the one served.
  auto box = LookupBox("box", kOrder, archived, source_dir);
  ASSERT_TRUE(box.ok()) << box.err.text;
  EXPECT_EQ(Read(*box.value, "/index.html"), "from the archive");

  // An empty BoxIndex holds no boxes, so the lookup falls through to the source directory.
  box = LookupBox("box", kOrder, BoxIndex{}, source_dir);
  ASSERT_TRUE(box.ok()) << box.err.text;
  EXPECT_EQ(Read(*box.value, "/index.html"), "from the source directory");

  // The order given is the order tried.
  box = LookupBox("box", {BoxPlace::kSourceDirectory, BoxPlace::kAppendedArchive}, archived,
                  source_dir);
  ASSERT_TRUE(box.ok()) << box.err.text;
  EXPECT_EQ(Read(*box.value, "/index.html"), "from the source directory");

  // In the archive a "/" of the name is stored as "-"; on disk it is a path.
  box = LookupBox("x/y", kOrder, archived, source_dir);
  ASSERT_TRUE(box.ok()) << box.err.text;
  EXPECT_EQ(Read(*box.value, "/index.html"), "slashed name");
}

TEST(BoxLookupTest, Failures) {
  fixture::TempDir src;
  src.Write("plain", "a file, not a directory");
  const std::string source_dir = src.path().string();
  // Every case passes an empty index, so only the source directory can match. An empty order tries
  // nothing at all, and "plain" is a file rather than a directory. The quoted-name case shows that
  // quotes, backslashes and newlines are escaped in the message.
  struct Case {
    const char* name;
    std::vector<BoxPlace> order;
    const char* want;
  } cases[] = {
      {"box", kOrder, "could not locate box \"box\""},
      {"box", {}, "could not locate box \"box\""},
      {"plain", kOrder, "could not locate box \"plain\""},
      {"say \"hi\"\\\n", kOrder, "could not locate box \"say \\\"hi\\\"\\\\\\n\""},
      {"/box", kOrder, "given name/path is absolute"},
      {"/", kOrder, "given name/path is absolute"},
  };
  for (const Case& c : cases) {
    auto box = LookupBox(c.name, c.order, BoxIndex{}, source_dir);
    EXPECT_FALSE(box.ok()) << c.name;
    EXPECT_EQ(box.err.text, c.want) << c.name;
  }
  // The working directory is never searched.
  fixture::TempDir cwd;
  cwd.Write("box/index.html", "here");
  auto old = std::filesystem::current_path();
  // The working directory is switched to one holding "box" and restored at the end; EXPECT_EQ does
  // not return on failure, so the restore still runs.
  std::filesystem::current_path(cwd.path());
  EXPECT_EQ(LookupBox("box", kOrder, BoxIndex{}, source_dir).err.text,
            "could not locate box \"box\"");
  std::filesystem::current_path(old);
}

}  // namespace
