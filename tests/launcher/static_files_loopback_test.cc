// The static-file handler behind the real server, seen by real clients:
// curl, and a raw connection where the bytes on the wire matter.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "box/dirbox.h"
#include "http/dispatch.h"
#include "loopback.h"
#include "static_fakes.h"
#include "static_files.h"

using namespace statictest;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kPageTime = 1554808174;  // 2019-04-09 11:09:34 UTC
// The HTTP-date form of kPageTime, expected in Last-Modified and sent back as If-Modified-Since
// and If-Range.
const char kPageDate[] = "Tue, 09 Apr 2019 11:09:34 GMT";

// Mixes position and seed into each byte; the i/251 term shifts the pattern every 251 bytes, so
// the output does not simply repeat every 256 bytes and a part cut from the wrong offset is
// unlikely to match.
std::string Patterned(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
  return s;
}

// The same tree in a directory of the file system (read in chunks) and in
// memory (sent from memory): the page, a binary file larger than any read
// buffer, and a directory without index whose listing needs chunking.
struct Tree {
  // 38 bytes of markup plus 100,000 filler bytes, 100038 in all, which the suffix and out-of-range
  // cases below depend on.
  std::string page = "<!DOCTYPE html><title>zorvcue</title>\n" + std::string(100000, 'p');
  // 200,000 bytes, the total every multipart Content-Range in SeveralRangesComeBackAsParts must
  // end with.
  std::string big = Patterned(200000, 7);
  // Names with spaces and parentheses, so the listing shows percent-encoded links and is long
  // enough to be sent chunked.
  std::vector<std::string> listed;

  Tree() {
    for (int i = 0; i < 60; ++i)
      listed.push_back("track " + std::to_string(100 + i) + " (live).ogg");
  }

  std::string MakeDirectory() const {
    char tmpl[] = "/tmp/zorv-static-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns that same buffer.
    std::string dir = mkdtemp(tmpl);
    Write(dir + "/index.html", page);
    Write(dir + "/big.bin", big);
    fs::create_directory(dir + "/docs");
    for (const std::string& name : listed) Write(dir + "/docs/" + name, "x");
    // Access and modification times are both set to kPageTime with no nanoseconds, so
    // Last-Modified equals kPageDate and a date one second earlier counts as stale.
    timespec times[2] = {{kPageTime, 0}, {kPageTime, 0}};
    utimensat(AT_FDCWD, (dir + "/index.html").c_str(), times, 0);
    utimensat(AT_FDCWD, (dir + "/big.bin").c_str(), times, 0);
    return dir;
  }

  std::shared_ptr<FakeBox> MakeMemoryBox() const {
    auto box = std::make_shared<FakeBox>();
    // The same instant as the directory copy, so both parameters expect identical dates.
    Time t = Time(std::chrono::seconds(kPageTime));
    // FakeBox::Open skips children that have no entry of their own, so each listed name is also
    // added below.
    box->AddDir("/", t).children = {"index.html", "big.bin", "docs"};
    box->AddFile("/index.html", page, t);
    box->AddFile("/big.bin", big, t);
    box->AddDir("/docs", t).children = listed;
    for (const std::string& name : listed) box->AddFile("/docs/" + name, "x", t);
    return box;
  }

  static void Write(const std::string& path, const std::string& data) {
    // The temporary stream is flushed and closed at the end of this statement, before the server
    // can read the file.
    std::ofstream(path, std::ios::binary) << data;
  }
};

struct CurlAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Get(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (SameName(n, name)) return v;
    return "<none>";
  }
};

// The parameter picks the server: false serves the temporary directory through DirBox, true serves
// the FakeBox.
class StaticLoopbackTest : public ::testing::TestWithParam<bool> {
 protected:
  // Both servers are started once and shared by every test; tree and dir are kept on the heap so
  // that they outlive every test in the suite.
  static void SetUpTestSuite() {
    tree = new Tree;
    dir = new std::string(tree->MakeDirectory());
    // Index 0 is the directory box and index 1 the memory box, the order port() relies on.
    std::shared_ptr<const FileBox> boxes[2] = {std::make_shared<DirBox>(*dir),
                                               tree->MakeMemoryBox()};
    for (int i = 0; i < 2; ++i) {
      auto files = std::make_shared<const StaticFiles>(boxes[i]);
      RouteTable routes;
      // The lambda holds its own copy of the shared_ptr, so the StaticFiles outlives this loop.
      routes.Add("/", [files](ResponseWriter& w, const Request& r) { files->Serve(w, r); });
      ports[i] = StartServer(MakeDispatcher(routes));
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir);
    delete dir;
    delete tree;
  }

  uint16_t port() const { return ports[GetParam() ? 1 : 0]; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + path;
  }

  // Runs curl with `args` against `path`; headers and body come back apart.
  CurlAnswer Curl(const std::string& args, const std::string& path) const {
    // The body file sits beside the temporary directory and is named by process id, so two test
    // processes do not write to the same file.
    fs::path out =
        fs::path(*dir).parent_path() / ("zorv-curl-" + std::to_string(::getpid()) + ".body");
    // -D - prints the headers to stdout while -o writes the body to a file, so binary bodies never
    // mix with header text.
    std::string head = RunCommand("curl -s --max-time 20 -D - -o " + out.string() + " " + args +
                                  " '" + Url(path) + "'");
    CurlAnswer a;
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A status line clears the headers gathered so far, so only the last response's headers
      // remain when curl prints more than one.
      if (line.rfind("HTTP/", 0) == 0) {
        // Takes the number after the first space: "HTTP/1.1 206 Partial Content" gives 206.
        a.status = std::atoi(line.c_str() + line.find(' ') + 1);
        a.headers.clear();
      } else if (size_t colon = line.find(':'); colon != std::string::npos) {
        // The value is taken from two characters past the colon, which assumes a single space
        // follows it.
        a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      }
    }
    std::ifstream in(out, std::ios::binary);
    a.body.assign(std::istreambuf_iterator<char>(in), {});
    in.close();
    fs::remove(out);
    return a;
  }

  static Tree* tree;
  static std::string* dir;
  static uint16_t ports[2];
};

Tree* StaticLoopbackTest::tree;
std::string* StaticLoopbackTest::dir;
uint16_t StaticLoopbackTest::ports[2];

}  // namespace

TEST_P(StaticLoopbackTest, WholePageAndSingleRanges) {
  CurlAnswer whole = Curl("", "/");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, tree->page);
  EXPECT_EQ(whole.Get("Content-Length"), std::to_string(tree->page.size()));
  EXPECT_EQ(whole.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(whole.Get("Accept-Ranges"), "bytes");
  EXPECT_EQ(whole.Get("Last-Modified"), kPageDate);
  EXPECT_NE(whole.Get("Date"), "<none>");

  const std::string s = std::to_string(tree->page.size());
  CurlAnswer first = Curl("-r 0-99", "/");
  EXPECT_EQ(first.status, 206);
  EXPECT_EQ(first.Get("Content-Range"), "bytes 0-99/" + s);
  EXPECT_EQ(first.Get("Content-Length"), "100");
  EXPECT_EQ(first.body, tree->page.substr(0, 100));

  CurlAnswer tail = Curl("-r -500", "/");
  EXPECT_EQ(tail.status, 206);
  // For 100038 bytes, -r -500 should give "bytes 99538-100037/100038".
  EXPECT_EQ(tail.Get("Content-Range"), "bytes " + std::to_string(tree->page.size() - 500) + "-" +
                                           std::to_string(tree->page.size() - 1) + "/" + s);
  EXPECT_EQ(tail.body, tree->page.substr(tree->page.size() - 500));

  CurlAnswer past = Curl("-r " + s + "-", "/");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(past.Get("Content-Range"), "bytes */" + s);
  EXPECT_EQ(past.body, "invalid range: failed to overlap\n");

  // An unknown unit is refused without any Content-Range.
  CurlAnswer items = Curl("-H 'Range: items=0-1'", "/");
  EXPECT_EQ(items.status, 416);
  EXPECT_EQ(items.Get("Content-Range"), "<none>");
  EXPECT_EQ(items.body, "invalid range\n");

  // 2 + 100038 bytes asked for exceeds the file itself, so the ranges are dropped and the whole
  // page is sent with 200.
  CurlAnswer overlong = Curl("-r 0-1,0-", "/");
  EXPECT_EQ(overlong.status, 200);
  EXPECT_EQ(overlong.body, tree->page);
}

TEST_P(StaticLoopbackTest, SeveralRangesComeBackAsParts) {
  // Pieces that straddle read-buffer boundaries, out of order and overlapping.
  const std::pair<size_t, size_t> want[] = {
      {0, 0}, {10, 19}, {150000, 199999}, {32760, 32800}, {32790, 65600}};
  CurlAnswer a = Curl("-r 0-0,10-19,150000-,32760-32800,32790-65600", "/big.bin");
  EXPECT_EQ(a.status, 206);
  std::smatch m;
  std::string type = a.Get("Content-Type");
  ASSERT_TRUE(
      std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})")))
      << type;
  // Content-Length must match the full multipart body, framing included.
  EXPECT_EQ(a.Get("Content-Length"), std::to_string(a.body.size()));
  std::vector<RangePart> parts = ParseMultipart(a.body, m[1]);
  ASSERT_EQ(parts.size(), std::size(want));
  for (size_t i = 0; i < parts.size(); ++i) {
    auto [from, to] = want[i];
    EXPECT_EQ(parts[i].content_range,
              "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/200000");
    EXPECT_EQ(parts[i].content_type, "application/octet-stream");
    // EXPECT_TRUE keeps a failure from printing both 50,000-byte strings.
    EXPECT_TRUE(parts[i].data == tree->big.substr(from, to - from + 1)) << "part " << i;
  }

  CurlAnswer again = Curl("-r 0-0,10-19", "/big.bin");
  EXPECT_NE(again.Get("Content-Type"), type) << "a new boundary for each response";
}

TEST_P(StaticLoopbackTest, ConditionalRequests) {
  // -z with a date sends If-Modified-Since; a 304 keeps Last-Modified but carries no Content-Type
  // or Content-Length.
  CurlAnswer fresh = Curl("-z '" + std::string(kPageDate) + "'", "/");
  EXPECT_EQ(fresh.status, 304);
  EXPECT_EQ(fresh.body, "");
  EXPECT_EQ(fresh.Get("Last-Modified"), kPageDate);
  EXPECT_EQ(fresh.Get("Content-Type"), "<none>");
  EXPECT_EQ(fresh.Get("Content-Length"), "<none>");

  CurlAnswer stale = Curl("-H 'If-Modified-Since: Tue, 09 Apr 2019 11:09:33 GMT'", "/");
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body.size(), tree->page.size());

  // If-None-Match: * on a file that exists fails the precondition for a POST.
  CurlAnswer post = Curl("-X POST -H 'If-None-Match: *'", "/");
  EXPECT_EQ(post.status, 412);
  EXPECT_EQ(post.body, "");
  EXPECT_EQ(post.Get("Content-Type"), "<none>");

  // An entity tag in If-Range does not match, so the range is ignored and the whole page comes
  // back.
  CurlAnswer tagged = Curl("-r 0-9 -H 'If-Range: \"v1\"'", "/");
  EXPECT_EQ(tagged.status, 200);
  EXPECT_EQ(tagged.body.size(), tree->page.size());

  // A date equal to Last-Modified keeps the range in force.
  CurlAnswer dated = Curl("-r 0-9 -H 'If-Range: " + std::string(kPageDate) + "'", "/");
  EXPECT_EQ(dated.status, 206);
  EXPECT_EQ(dated.body, tree->page.substr(0, 10));
}

TEST_P(StaticLoopbackTest, OneConnectionCarriesHeadRangesListingsAndErrors) {
  // Every request shares one connection, so each Read must consume exactly one response or the
  // next one is misread.
  Client c(port());
  ASSERT_TRUE(c.connected());
  c.Send("HEAD /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-0,5-9\r\n\r\n");
  // If body bytes followed the HEAD headers, the next Read would not start at a status line.
  Answer head = c.Read(true);
  EXPECT_EQ(head.status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_NE(head.GetOr("Content-Length"), "<none>");

  c.Send("GET /big.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=5-9\r\n\r\n");
  Answer one = c.Read();
  EXPECT_EQ(one.status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(one.body, tree->big.substr(5, 5));

  c.Send("GET /docs/ HTTP/1.1\r\nHost: x\r\n\r\n");
  Answer listing = c.Read();
  EXPECT_EQ(listing.status_line, "HTTP/1.1 200 OK");
  EXPECT_TRUE(listing.chunked) << "a listing over 2,048 bytes";
  EXPECT_EQ(listing.GetOr("Content-Type"), "text/html; charset=utf-8");
  // The link target is percent-encoded (space %20, parentheses %28 %29) while the link text shows
  // the name unchanged.
  EXPECT_NE(listing.body.find("<a href=\"track%20100%20%28live%29.ogg\">"
                              "track 100 (live).ogg</a>\n"),
            std::string::npos);
  // The closing tag at the very end shows the chunked listing arrived in full.
  EXPECT_EQ(listing.body.substr(listing.body.size() - 7), "</pre>\n");

  c.Send("GET /docs HTTP/1.1\r\nHost: x\r\n\r\n");
  Answer redirect = c.Read();
  // A directory asked for without its trailing slash is redirected to a relative location with an
  // empty body.
  EXPECT_EQ(redirect.status_line, "HTTP/1.1 301 Moved Permanently");
  EXPECT_EQ(redirect.GetOr("Location"), "docs/");
  EXPECT_EQ(redirect.GetOr("Content-Length"), "0");

  c.Send("GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n");
  Answer missing = c.Read();
  EXPECT_EQ(missing.status_line, "HTTP/1.1 404 Not Found");
  // 19 is the length of "404 page not found\n".
  EXPECT_EQ(missing.GetOr("Content-Length"), "19");
  EXPECT_EQ(missing.GetOr("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(missing.body, "404 page not found\n");
}

// Bool() runs false then true; the lambda names them Directory and Memory.
INSTANTIATE_TEST_SUITE_P(DirectoryAndMemory, StaticLoopbackTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) {
                           return p.param ? "Memory" : "Directory";
                         });
