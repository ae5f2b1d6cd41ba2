/*
 * Tests DirBox, which serves the files under one directory on disk. Names are cleaned and resolved
 * inside that directory, and links are followed only while what they reach stays inside it. Only
 * regular files and directories open, and the opened objects support Stat, Read, Seek, List and
 * Close. Outcome and Listed reduce opens and listings to short strings so tables of names can be
 * compared. The fixture's access tree is checked both as the running user and, through
 * RunUnprivileged, as a user whom permissions bind.
 */
#include "box/dirbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "access_fixture.h"
#include "archive_fixture.h"

namespace {

namespace fs = std::filesystem;

// box/ holds the served files; secret.txt lies next to it, outside.
struct Tree {
  // secret.txt lies beside box, so any name that escaped the box by ".." would reach it and show
  // "outside".
  fixture::TempDir dir;
  std::string box;
  Tree() {
    dir.Write("box/index.html", "page");
    dir.Write("box/sub/a.txt", "alpha");
    dir.Write("secret.txt", "outside");
    box = (dir.path() / "box").string();
  }
};

std::string Content(File& f) {
  std::string out;
  // A 3-byte buffer forces several reads per file, testing partial reads; bytes are appended
  // before the eof check because the last read may carry data.
  char buf[3];
  for (;;) {
    ReadResult r = f.Read(buf, sizeof buf);
    if (r.err) return "error: " + r.err.text;
    out.append(buf, r.n);
    if (r.eof) return out;
  }
}

// What opening `name` gives: the file's content, "<dir>", or the error kind.
std::string Outcome(const DirBox& box, std::string_view name) {
  auto f = box.Open(name);
  // Each error kind maps to a word; only kNone goes on to Stat, which tells a directory from a
  // file.
  switch (f.err.kind) {
    case ErrKind::kNotFound: return "not found";
    case ErrKind::kPermission: return "denied";
    case ErrKind::kOther: return "other";
    case ErrKind::kNone: break;
  }
  auto st = f.value->Stat();
  if (st.ok() && st.value.is_dir) return "<dir>";
  return Content(*f.value);
}

// The children of directory `name`, sorted, each marked "/" when it is a
// directory and "@" when it is a link; or the error of opening or listing.
std::string Listed(const DirBox& box, std::string_view name) {
  auto d = box.Open(name);
  if (d.err) return "error: " + d.err.text;
  auto list = d.value->List(0);
  if (list.err) return "error: " + list.err.text;
  std::vector<std::string> names;
  for (const StatRecord& st : list.value) {
    // Links are detected from the mode bits S_IFMT, so a listing reports the link itself, not its
    // target, and marks it "@".
    names.push_back(st.name + (st.is_dir ? "/" : "") + ((st.mode & S_IFMT) == S_IFLNK ? "@" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// What a user whom access rights bind gets for each name of the access tree.
// `rights` marks the outcomes that depend on those rights.
struct AccessCase {
  const char* name;
  const char* want;
  bool rights;
};
// Entries with rights false give the same outcome for any user. A link reaching outside the box is
// "denied" even when dangling, while a dangling link inside is "not found". A link loop is
// "other", and so is the named pipe.
const AccessCase kAccessCases[] = {
    {"/sealed.txt", "denied", true},
    {"/locked", "denied", true},
    {"/locked/in.txt", "inner", false},
    {"/unsearchable", "<dir>", false},
    {"/unsearchable/x.txt", "denied", true},
    {"/abs-in", "alpha", false},
    {"/rel-in", "alpha", false},
    {"/sub/up-in", "page", false},
    {"/dir-in", "<dir>", false},
    {"/dir-in/a.txt", "alpha", false},
    {"/self/self/index.html", "page", false},
    {"/back-in", "page", false},
    {"/passwd-link", "denied", false},
    {"/secret-link", "denied", false},
    {"/root-link", "denied", false},
    {"/root-link/etc/passwd", "denied", false},
    {"/root-link/etc/no-such-file", "denied", false},
    {"/passwd-link/more", "denied", false},
    {"/dangling", "not found", false},
    {"/dangling/more", "not found", false},
    {"/back-dangling", "not found", false},
    {"/out-dangling", "denied", false},
    {"/out-dangling/more", "denied", false},
    {"/abs-dangling", "denied", false},
    {"/chain-out", "denied", false},
    {"/loop", "other", false},
    {"/loop/more", "other", false},
    {"/../secret.txt", "not found", false},
    {"/sub/../../secret.txt", "not found", false},
    {"..\\secret.txt", "other", false},
    {"/pipe", "other", false},
};

// ".." stops at the box root, so "/.." is the box itself and "/sub/../../box/index.html" means
// "/box/index.html", which does not exist. A backslash is not a separator: names holding one give
// "other". A file used as a directory, as in "index.html/more", is not found.
TEST(DirBoxTest, NamesStayInsideTheDirectory) {
  Tree t;
  DirBox box(t.box);
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"/index.html", "page"},
      {"index.html", "page"},
      {"/sub/a.txt", "alpha"},
      {"/sub/./a.txt", "alpha"},
      {"//sub//a.txt", "alpha"},
      {"/", "<dir>"},
      {"", "<dir>"},
      {"/sub", "<dir>"},
      {"/../secret.txt", "not found"},
      {"../../secret.txt", "not found"},
      {"/sub/../../secret.txt", "not found"},
      {"/sub/../../box/index.html", "not found"},
      {"/sub/../index.html", "page"},
      {"/..", "<dir>"},
      {"..\\secret.txt", "other"},
      {"/sub\\a.txt", "other"},
      {"/nothing", "not found"},
      {"/index.html/more", "not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(box, c.name), c.want) << c.name;
  // The explicit length 29 keeps the embedded NUL inside the view; such a name is rejected as
  // "other" rather than cut short at the NUL.
  EXPECT_EQ(Outcome(box, std::string_view("/index.html\0/../../secret.txt", 29)), "other");
}

// A link is followed only as far as what it reaches lies inside the box,
// whoever runs the launcher; the listing shows links as themselves.
TEST(DirBoxTest, LinksLeadNowhereOutside) {
  fixture::AccessTree t;
  DirBox box(t.box.string());
  for (const AccessCase& c : kAccessCases) {
    if (!c.rights) {
      EXPECT_EQ(Outcome(box, c.name), c.want) << c.name;
    }
  }
  // Links pointing at directories, such as dir-in and self, show "@" without "/" because is_dir
  // describes the link's own entry.
  EXPECT_EQ(Listed(box, "/"),
            "abs-dangling@ abs-in@ back-dangling@ back-in@ chain-out@ dangling@ dir-in@ "
            "index.html locked/ loop@ out-dangling@ passwd-link@ pipe rel-in@ root-link@ "
            "sealed.txt secret-link@ self@ sub/ unsearchable/");
  EXPECT_EQ(Listed(box, "/dir-in"), "a.txt up-in@");
}

TEST(DirBoxTest, OnlyFilesAndDirectoriesOpen) {
  Tree t;
  // A named pipe is neither a regular file nor a directory, so Open reports kOther for it.
  ASSERT_EQ(mkfifo((fs::path(t.box) / "pipe").c_str(), 0600), 0);
  DirBox box(t.box);
  EXPECT_EQ(Outcome(box, "/pipe"), "other");
}

TEST(DirBoxTest, AccessDenied) {
  fixture::AccessTree t;
  std::string want;
  for (const AccessCase& c : kAccessCases) want += std::string(c.name) + " -> " + c.want + "\n";
  // Listing an unsearchable directory fails at the lstat of its first child, and the message names
  // the path relative to the box.
  want += "list /unsearchable -> error: lstat unsearchable/x.txt: Permission denied\n";
  want += "list /sub -> a.txt up-in@\n";
  // RunUnprivileged runs the lambda as a user bound by access rights and returns its string, so
  // every outcome is compared at once.
  std::string got = fixture::RunUnprivileged([&] {
    DirBox box(t.box.string());
    std::string out;
    for (const AccessCase& c : kAccessCases)
      out += std::string(c.name) + " -> " + Outcome(box, c.name) + "\n";
    for (const char* name : {"/unsearchable", "/sub"})
      out += std::string("list ") + name + " -> " + Listed(box, name) + "\n";
    return out;
  });
  EXPECT_EQ(got, want);
}

TEST(DirBoxTest, FileObject) {
  Tree t;
  // A fixed mtime in seconds lets Stat's time be compared exactly below.
  fixture::SetMtime(t.box + "/index.html", 1554808174);
  DirBox box(t.box);
  auto f = std::move(box.Open("/index.html").value);
  ASSERT_NE(f, nullptr);
  auto st = f->Stat();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st.value.name, "index.html");
  EXPECT_EQ(st.value.size, 4);
  EXPECT_FALSE(st.value.is_dir);
  EXPECT_EQ(st.value.mtime, Time(std::chrono::seconds(1554808174)));

  // With content "page" (size 4): seeking to 1 reads "age". Seek(-2, kEnd) gives 2, and Seek(1,
  // kCurrent) then gives 3, which reads "e". Seeking past the end is allowed and reads nothing,
  // but a negative start offset fails. A file on disk has no Memory view.
  EXPECT_EQ(f->Seek(1, Whence::kStart).value, 1);
  EXPECT_EQ(Content(*f), "age");
  EXPECT_EQ(f->Seek(-2, Whence::kEnd).value, 2);
  EXPECT_EQ(f->Seek(1, Whence::kCurrent).value, 3);
  EXPECT_EQ(Content(*f), "e");
  EXPECT_EQ(f->Seek(10, Whence::kStart).value, 10);
  EXPECT_EQ(Content(*f), "");
  EXPECT_FALSE(f->Seek(-1, Whence::kStart).ok());
  EXPECT_EQ(f->Memory(), nullptr);

  // Close returns an error value that is false on success. Afterwards Stat and Read report "file
  // is closed", and a second Close reports "already closed".
  EXPECT_FALSE(f->Close());
  char buf[2];
  EXPECT_EQ(f->Stat().err.text, "file is closed");
  EXPECT_EQ(f->Read(buf, 2).err.text, "read index.html: file is closed");
  EXPECT_EQ(f->Close().text, "already closed");
}

TEST(DirBoxTest, DirectoryObject) {
  Tree t;
  DirBox box(t.box);
  // "/" opens the box directory itself, whose Stat name is its last path component, "box".
  auto d = std::move(box.Open("/").value);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Stat().value.name, "box");
  char buf[2];
  EXPECT_EQ(d->Read(buf, 2).err.text, "read box: is a directory");
  auto list = d->List(0);
  ASSERT_TRUE(list.ok()) << list.err.text;
  std::vector<std::string> names;
  for (const StatRecord& st : list.value) names.push_back(st.name + (st.is_dir ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "sub/"}));
  // List with a count of 1 returns a single entry, while List(0) above returned all of them.
  EXPECT_EQ(d->List(1).value.size(), 1u);
  EXPECT_FALSE(d->Close());
  EXPECT_EQ(d->Close().text, "already closed");
}

}  // namespace
