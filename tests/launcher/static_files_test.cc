/*
 * Tests the static-file handler, mostly over an in-memory fake box and, in the last test, over a
 * real directory read by a user whom access rights bind. Each fixture test starts from a small
 * tree. It serves one request through Get, which builds a new StaticFiles over the shared box and
 * records the answer, then checks status, headers and body. Before calling Get, a test may change
 * the box so that a file fails to open, stat or seek, or must be read from outside memory.
 */
#include "static_files.h"

#include <gtest/gtest.h>

#include "access_fixture.h"
#include "box/dirbox.h"
#include "static_fakes.h"

using namespace statictest;

namespace {

using namespace std::chrono;

const Time kPageTime = Time(seconds(1554808174));  // 2019-04-09 11:09:34 UTC
// The HTTP date form of kPageTime; headers are compared to it as text, so Last-Modified must come
// out in exactly this format.
const char kPageDate[] = "Tue, 09 Apr 2019 11:09:34 GMT";
// The extra 250 ms is absent from kStartDate: directories dated kStartTime show kStartDate in
// Last-Modified, and If-Modified-Since kStartDate still gives 304, so dates are sent and compared
// in whole seconds.
const Time kStartTime = Time(seconds(1700000000)) + milliseconds(250);
const char kStartDate[] = "Tue, 14 Nov 2023 22:13:20 GMT";

class StaticFilesTest : public ::testing::Test {
 protected:
  // Directories carry kStartTime and files kPageTime, so Last-Modified tells whether a listing or
  // a file was served. The children lists are what a listing shows; /docs/deep has none.
  StaticFilesTest() {
    box->AddDir("/", kStartTime).children = {"index.html", "docs"};
    box->AddFile("/index.html", page, kPageTime);
    box->AddDir("/docs", kStartTime).children = {"notes", "a b.txt", "deep"};
    box->AddFile("/docs/notes", "plain words\n", kPageTime);
    box->AddFile("/docs/a b.txt", "x", kPageTime);
    box->AddDir("/docs/deep", kStartTime);
  }

  ~StaticFilesTest() override {
    // Runs after every fixture test, so each test also checks that no path through the handler,
    // error paths included, leaves a file open.
    EXPECT_EQ(box->stats.opens, box->stats.closes) << "every opened file is closed";
  }

  // Headers are added in the order given, and a HEAD request marks the writer so that no body is
  // recorded. StaticFiles is built anew on each call, so box changes made earlier in a test apply.
  RecordingWriter Get(const std::string& path, const std::string& query = "",
                      std::vector<std::pair<std::string, std::string>> headers = {},
                      const std::string& method = "GET") {
    Request r = MakeRequest(method, path, query);
    for (const auto& [name, value] : headers) r.headers.Add(name, value);
    RecordingWriter w;
    w.head = method == "HEAD";
    StaticFiles(box).Serve(w, r);
    return w;
  }

  // Large enough that a range of the first 100 bytes is a proper part: with its 37-byte prefix the
  // page is 3,037 bytes, and Content-Length reads "3037".
  std::string page = "<!DOCTYPE html><title>zorvcue</title>" + std::string(3000, '.');
  std::shared_ptr<FakeBox> box = std::make_shared<FakeBox>();
};

}  // namespace

TEST_F(StaticFilesTest, RootServesTheIndexPage) {
  // POST is answered like GET; HEAD gets the same headers, Content-Length included, with an empty
  // body.
  for (const char* method : {"GET", "HEAD", "POST"}) {
    RecordingWriter w = Get("/", "", {}, method);
    EXPECT_EQ(w.status, 200) << method;
    EXPECT_EQ(w.Get("Content-Type"), "text/html; charset=utf-8") << method;
    EXPECT_EQ(w.Get("Content-Length"), std::to_string(page.size())) << method;
    EXPECT_EQ(w.Get("Accept-Ranges"), "bytes") << method;
    EXPECT_EQ(w.Get("Last-Modified"), kPageDate) << method;
    // No ETag is sent, which is why a tag in If-None-Match, If-Match or If-Range never matches in
    // the tests below.
    EXPECT_FALSE(w.headers.Has("ETag")) << method;
    if (std::string(method) == "HEAD") {
      EXPECT_EQ(w.body, "");
    } else {
      EXPECT_EQ(w.body, page) << method;
      EXPECT_EQ(w.writes, 1) << "content in memory goes out in one write";
    }
  }
}

// Locations are relative to the path as written: a file named with a trailing slash goes up one
// level, a directory without one gains it, any query is kept, and an index.html path is sent to
// its directory before any look-up.
TEST_F(StaticFilesTest, RedirectsToCanonicalForms) {
  struct Case {
    const char* path;
    const char* query;
    const char* location;
  } cases[] = {
      {"/index.html", "", "./"},
      {"/index.html", "x=1", "./?x=1"},
      {"/sub/index.html", "", "./"},  // before any look-up
      {"/index.html/", "", "../index.html"},
      {"/docs/notes/", "a=b", "../notes?a=b"},
      {"/docs", "", "docs/"},
      {"/docs/deep", "q", "deep/?q"},
  };
  // Each redirect carries no Content-Type and no body.
  for (const Case& c : cases) {
    RecordingWriter w = Get(c.path, c.query);
    EXPECT_EQ(w.status, 301) << c.path;
    EXPECT_EQ(w.Get("Location"), c.location) << c.path;
    EXPECT_FALSE(w.headers.Has("Content-Type")) << c.path;
    EXPECT_EQ(w.body, "") << c.path;
  }
}

// The handler cleans the path for the box itself: not every route to it
// cleans (a CONNECT path comes as sent), and canonical-form redirects answer
// the path as the client wrote it.
TEST_F(StaticFilesTest, NamesTheBoxByTheCleanPath) {
  // A null body stands for the index page. "//docs//notes" is served as the file. "/x/.." cleans
  // to the root, yet the written path lacks the slash, so it is sent to "../". "/docs/notes/./"
  // cleans to a file and is sent to "../.", relative to the written form.
  struct Case {
    const char* path;
    int status;
    const char* location;
    const char* body;
  } cases[] = {
      {"/./", 200, "<none>", nullptr},
      {"/x/../", 200, "<none>", nullptr},
      {"//docs//notes", 200, "<none>", "plain words\n"},
      {"/x/..", 301, "../", ""},
      {"/docs/./deep", 301, "deep/", ""},
      {"/docs/deep/../notes/", 301, "../notes", ""},
      {"/docs/notes/./", 301, "../.", ""},
  };
  for (const Case& c : cases) {
    RecordingWriter w = Get(c.path);
    EXPECT_EQ(w.status, c.status) << c.path;
    EXPECT_EQ(w.Get("Location"), c.location) << c.path;
    // Only the first 40 bytes are printed on failure, since the page is over 3,000.
    EXPECT_TRUE(w.body == (c.body ? c.body : page)) << c.path << ": " << w.body.substr(0, 40);
  }
}

// In a Location, '?' and '#' become %3F and %23 so they stay in the path. A first segment with ':'
// gets "./" so it is not read as a scheme. Bytes above 0x7F in path and query are percent-encoded,
// and '%' becomes %25.
TEST_F(StaticFilesTest, RedirectLocationsStayInsideThePath) {
  box->AddDir("/what?#", kStartTime);
  box->AddDir("/x:y", kStartTime);
  box->AddDir("/caf\xC3\xA9", kStartTime);
  box->AddFile("/100%", "", kPageTime);
  EXPECT_EQ(Get("/what?#").Get("Location"), "what%3F%23/");
  EXPECT_EQ(Get("/x:y").Get("Location"), "./x:y/");
  EXPECT_EQ(Get("/caf\xC3\xA9", "n=\xC3\xA9").Get("Location"), "caf%C3%A9/?n=%C3%A9");
  EXPECT_EQ(Get("/100%/").Get("Location"), "../100%25");
}

// A missing path and a name in other letter case are both 404, so look-up is case-sensitive. A
// permission error is 403; any other open error, or a failed stat, is 500. Every error body is
// plain text with nosniff and no Last-Modified.
TEST_F(StaticFilesTest, FileBoxErrorsByKind) {
  box->AddFile("/secret", "", kPageTime).open_error = ErrKind::kPermission;
  box->AddFile("/broken", "", kPageTime).open_error = ErrKind::kOther;
  box->AddFile("/unstatable", "", kPageTime).stat_fails = true;
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/nothing", 404, "404 page not found\n"},
      {"/sub/", 404, "404 page not found\n"},
      {"/INDEX.HTML", 404, "404 page not found\n"},
      {"/secret", 403, "403 Forbidden\n"},
      {"/broken", 500, "500 Internal Server Error\n"},
      {"/unstatable", 500, "500 Internal Server Error\n"},
  };
  for (const Case& c : cases) {
    RecordingWriter w = Get(c.path);
    EXPECT_EQ(w.status, c.status) << c.path;
    EXPECT_EQ(w.body, c.body) << c.path;
    EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8") << c.path;
    EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_FALSE(w.headers.Has("Last-Modified")) << c.path;
  }
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  // An equal date gives 304 with Last-Modified but no Content-Type or Content-Length; one second
  // earlier gives the full page.
  RecordingWriter same = Get("/", "", {{"If-Modified-Since", kPageDate}});
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.Get("Last-Modified"), kPageDate);
  EXPECT_FALSE(same.headers.Has("Content-Type"));
  EXPECT_FALSE(same.headers.Has("Content-Length"));
  EXPECT_EQ(same.body, "");

  RecordingWriter earlier = Get("/", "", {{"If-Modified-Since", "Tue, 09 Apr 2019 11:09:33 GMT"}});
  EXPECT_EQ(earlier.status, 200);
  EXPECT_EQ(earlier.body, page);

  // "*" matches any existing file: POST gets 412 with no body, while GET below gets 304.
  RecordingWriter post = Get("/", "", {{"If-None-Match", "*"}}, "POST");
  EXPECT_EQ(post.status, 412);
  EXPECT_FALSE(post.headers.Has("Content-Type"));
  EXPECT_EQ(post.body, "");

  EXPECT_EQ(Get("/", "", {{"If-None-Match", "*"}}).status, 304);
  // With If-None-Match present, If-Modified-Since is not consulted: the tag does not match, so the
  // answer is 200 though the date equals Last-Modified.
  EXPECT_EQ(Get("/", "", {{"If-None-Match", "\"v1\""}, {"If-Modified-Since", kPageDate}}).status,
            200);
  // If-Match with a tag fails for want of an ETag, while "*" passes; If-Unmodified-Since one
  // second before the file's time gives 412.
  EXPECT_EQ(Get("/", "", {{"If-Match", "\"v1\""}}).status, 412);
  EXPECT_EQ(Get("/", "", {{"If-Match", "*"}}).status, 200);
  EXPECT_EQ(Get("/", "", {{"If-Unmodified-Since", "Tue, 09 Apr 2019 11:09:33 GMT"}}).status, 412);
}

TEST_F(StaticFilesTest, RangesThroughTheHandler) {
  RecordingWriter part = Get("/", "", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(part.status, 206);
  // For the 3,037-byte page this reads "bytes 0-99/3037".
  EXPECT_EQ(part.Get("Content-Range"), "bytes 0-99/" + std::to_string(page.size()));
  EXPECT_EQ(part.body, page.substr(0, 100));

  // An If-Range tag cannot match, so the range is ignored and the whole page sent; a matching date
  // keeps the 206.
  RecordingWriter tagged = Get("/", "", {{"Range", "bytes=0-99"}, {"If-Range", "\"v1\""}});
  EXPECT_EQ(tagged.status, 200);
  EXPECT_EQ(tagged.body, page);

  RecordingWriter dated = Get("/", "", {{"Range", "bytes=0-99"}, {"If-Range", kPageDate}});
  EXPECT_EQ(dated.status, 206);

  RecordingWriter missed = Get("/", "", {{"Range", "bytes=999999-"}});
  EXPECT_EQ(missed.status, 416);
  EXPECT_EQ(missed.Get("Last-Modified"), kPageDate) << "headers set before the error stay";
  EXPECT_EQ(missed.Get("Content-Range"), "bytes */" + std::to_string(page.size()));
}

TEST_F(StaticFilesTest, DirectoryWithoutIndexIsListed) {
  RecordingWriter w = Get("/docs/");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.Get("Last-Modified"), kStartDate);
  // Entries are sorted by name whatever the children order. The href is escaped (space as %20)
  // while the shown name is not, and directories get a trailing slash.
  EXPECT_EQ(w.body,
            "<pre>\n"
            "<a href=\"a%20b.txt\">a b.txt</a>\n"
            "<a href=\"deep/\">deep/</a>\n"
            "<a href=\"notes\">notes</a>\n"
            "</pre>\n");

  RecordingWriter fresh = Get("/docs/", "", {{"If-Modified-Since", kStartDate}});
  EXPECT_EQ(fresh.status, 304);
  EXPECT_EQ(fresh.body, "");

  // A directory added with no time shows the 1970 epoch date, whereas an undated file, below, gets
  // no Last-Modified at all.
  box->AddDir("/epoch");
  RecordingWriter epoch = Get("/epoch/");
  EXPECT_EQ(epoch.status, 200);
  EXPECT_EQ(epoch.Get("Last-Modified"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST_F(StaticFilesTest, PageThatFailedToLoad) {
  // With the index failing to open, the root is listed instead and dated by the directory.
  box->entries["/index.html"].open_error = ErrKind::kOther;
  RecordingWriter root = Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.Get("Last-Modified"), kStartDate);
  EXPECT_EQ(root.body,
            "<pre>\n<a href=\"docs/\">docs/</a>\n<a href=\"index.html\">index.html</a>\n"
            "</pre>\n");

  // Named directly, the same failure is 500, not the redirect RedirectsToCanonicalForms gets for
  // this path, so the file is opened before that redirect is chosen.
  RecordingWriter file = Get("/index.html/");
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, "500 Internal Server Error\n");
}

TEST_F(StaticFilesTest, IndexThatCannotBeStatedLeavesTheDirectory) {
  // A failed stat of the index also falls back to the listing.
  box->entries["/index.html"].stat_fails = true;
  RecordingWriter root = Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(root.body.find("<pre>"), std::string::npos);
}

TEST_F(StaticFilesTest, TypeBySniffingWhenTheExtensionIsUnknown) {
  // Not in memory, so the type must come from reading the file; blanks before "<html>" still sniff
  // as HTML.
  box->AddFile("/docs/page.dat", "  <html><body>hi", kPageTime).in_memory = false;
  box->AddFile("/docs/blob", std::string("\x01\x02\x03", 3) + std::string(5000, 'x'), kPageTime)
      .in_memory = false;
  box->AddFile("/docs/picture.PNG", "not really a png", kPageTime);

  RecordingWriter notes = Get("/docs/notes");
  EXPECT_EQ(notes.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(notes.body, "plain words\n");

  RecordingWriter html = Get("/docs/page.dat");
  EXPECT_EQ(html.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(html.body, "  <html><body>hi") << "read again from the start after sniffing";

  // Reset so that the check below sees only the HEAD of the blob: its 5,003 bytes are sniffed from
  // at most 512.
  box->stats.max_read = 0;
  RecordingWriter blob = Get("/docs/blob", "", {}, "HEAD");
  EXPECT_EQ(blob.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(blob.Get("Content-Length"), "5003");
  EXPECT_LE(box->stats.max_read, 512) << "sniffing reads at most 512 bytes";

  // Extensions are matched regardless of letter case and win over content that does not look like
  // PNG.
  EXPECT_EQ(Get("/docs/picture.PNG").Get("Content-Type"), "image/png");

  // After sniffing, the handler seeks back to the start; when that fails, the answer is 500 with
  // the seek error's text.
  box->entries["/docs/page.dat"].seek_fails = true;
  RecordingWriter unseekable = Get("/docs/page.dat");
  EXPECT_EQ(unseekable.status, 500);
  EXPECT_EQ(unseekable.body, "seeker can't seek\n");
}

TEST_F(StaticFilesTest, UnknownModificationTimeIsNeitherSentNorCompared) {
  // AddFile with no time leaves the modification time unknown. No Last-Modified is sent, and both
  // date conditions are ignored, though If-Unmodified-Since 1970 would otherwise fail.
  box->AddFile("/docs/undated.txt", "u");
  RecordingWriter w = Get(
      "/docs/undated.txt", "",
      {{"If-Modified-Since", kPageDate}, {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_FALSE(w.headers.Has("Last-Modified"));
  EXPECT_EQ(w.body, "u");
}

// Over a directory of the file system, as a user whom access rights bind:
// what may not be read, and what lies outside, is forbidden; a directory
// whose entries cannot be examined is an error, reported in a diagnostic line.
TEST(StaticFilesOverDirectory, RefusalsByKind) {
  fixture::AccessTree t;
  // A locked directory cannot be listed, yet a file in it can be read. Links are refused by where
  // they lead, also for paths below them. A pipe is 500.
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/sealed.txt", "403 403 Forbidden\n"},
      {"/locked/", "403 403 Forbidden\n"},
      {"/locked/in.txt", "200 inner"},
      {"/unsearchable/",
       "500 Error reading directory\n"
       "[http: error reading directory: lstat unsearchable/x.txt: Permission denied\n]"},
      {"/passwd-link", "403 403 Forbidden\n"},
      {"/root-link/", "403 403 Forbidden\n"},
      {"/root-link/etc/", "403 403 Forbidden\n"},
      {"/pipe", "500 500 Internal Server Error\n"},
      {"/dir-in/", "200 <pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"up-in\">up-in</a>\n</pre>\n"},
  };
  std::string want;
  // The expectations are joined into one string shaped like the result, so one comparison shows
  // every case that differs.
  for (const Case& c : cases) want += std::string(c.path) + " -> " + c.want + "\n";
  // Everything, the DirBox included, runs as the restricted user; the lambda's text is what comes
  // back.
  std::string got = fixture::RunUnprivileged([&] {
    StaticFiles files(std::make_shared<DirBox>(t.box.string()));
    std::string out;
    for (const Case& c : cases) {
      RecordingWriter w;
      // Standard error is captured per request; only the unsearchable directory writes a line,
      // kept from past its date and time.
      testing::internal::CaptureStderr();
      files.Serve(w, MakeRequest("GET", c.path));
      std::string log = testing::internal::GetCapturedStderr();
      // Bodies are cut to 200 bytes to keep the joined text short.
      out += std::string(c.path) + " -> " + std::to_string(w.status) + " " + w.body.substr(0, 200);
      // Past the date and time that each diagnostic line starts with.
      if (log.size() > 20) out += "[" + log.substr(20) + "]";
      out += "\n";
    }
    return out;
  });
  EXPECT_EQ(got, want);
}
