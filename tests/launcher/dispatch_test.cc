/*
 * Drives the launcher's dispatcher over a loopback server and checks how it handles each request
 * target. Paths that are not clean get a 301 to the cleaned path, with a body and headers that
 * depend on the method. Clean paths go to the route table, where an exact entry beats the longest
 * matching prefix. CONNECT paths skip the redirect, the asterisk target is answered directly, and
 * with no "/" entry other paths get a 404.
 */
#include "http/dispatch.h"

#include <string>

#include <gtest/gtest.h>

#include "favicon.h"
#include "loopback.h"
#include "static_fakes.h"
#include "static_files.h"

namespace {

// The route table of the launcher, with a stand-in for the file handler
// that tells which path reached it.
uint16_t StartDispatcher() {
  RouteTable routes;
  routes.Add("/", [](ResponseWriter& w, const Request& r) { w.Write("root:" + r.path); });
  routes.Add("/favicon.ico", Favicon);
  return StartServer(MakeDispatcher(routes));
}

// "/a/..%2Fb" lands on "/b" because %2F is decoded to "/" before the ".." is resolved, and
// "/..//../" stops at "/" because ".." never climbs above the root.
TEST(Dispatch, RedirectsPathsThatAreNotClean) {
  struct Case {
    const char* request;
    const char* location;
  } cases[] = {
      {"GET //favicon.ico", "/favicon.ico"},
      {"GET /a/../index.html", "/index.html"},
      {"GET /a/./b/?q=1&r", "/a/b/?q=1&r"},  // the final "/" and the query stay
      {"GET /x/..", "/"},
      {"GET /..//../", "/"},
      {"GET http://example.com", "/"},
      {"GET http://example.com/a//b?c", "/a/b?c"},
      // The clean path is decoded, so it is encoded again.
      {"GET /a%20b//", "/a%20b/"},
      {"GET /a%3Fb//", "/a%3Fb/"},
      {"GET /%C3%A9//x", "/%C3%A9/x"},
      {"GET /a/..%2Fb", "/b"},
      // The query goes back as sent, but a header carries no byte outside ASCII.
      {"GET /a//b?\xC3\xA9", "/a/b?%C3%A9"},
  };
  uint16_t port = StartDispatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Answer a = Ask(port, std::string(c.request) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(a.status_line, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(a.GetOr("Location"), c.location);
  }
}

// GET's 47 bytes are 9 of '<a href="', 12 of path, 2 of '">', 17 of text, 4 of '</a>', a full stop
// and two line feeds. HEAD keeps the type but sends no length or body, while POST and DELETE get
// no type and an explicit length of 0.
TEST(Dispatch, RedirectBodyAndTypeDependOnTheMethod) {
  struct Case {
    const char* method;
    const char* content_type;
    const char* content_length;
    const char* body;
  } cases[] = {
      {"GET", "text/html; charset=utf-8", "47",
       "<a href=\"/favicon.ico\">Moved Permanently</a>.\n\n"},
      {"HEAD", "text/html; charset=utf-8", "<none>", ""},
      {"POST", "<none>", "0", ""},
      {"DELETE", "<none>", "0", ""},
  };
  uint16_t port = StartDispatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Client client(port);
    client.Send(std::string(c.method) + " //favicon.ico HTTP/1.1\r\nHost: h\r\n\r\n");
    Answer a = client.Read(c.method == std::string("HEAD"));
    EXPECT_EQ(a.status_line, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(a.GetOr("Location"), "/favicon.ico");
    EXPECT_EQ(a.GetOr("Content-Type"), c.content_type);
    EXPECT_EQ(a.GetOr("Content-Length"), c.content_length);
    EXPECT_EQ(a.body, c.body);
    // The connection carries on.
    client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(client.Read().body, "root:/next");
  }
}

// Location percent-encodes only the non-ASCII bytes and leaves <'"> alone, while the link in the
// body keeps the raw UTF-8 and HTML-escapes the four markup characters.
TEST(Dispatch, RedirectBodyEscapesTheTarget) {
  uint16_t port = StartDispatcher();
  Answer a = Ask(port, "GET /a//b?\xC3\xA9<'\"> HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(a.GetOr("Location"), "/a/b?%C3%A9<'\">");
  EXPECT_EQ(a.body, "<a href=\"/a/b?\xC3\xA9&lt;&#39;&#34;&gt;\">Moved Permanently</a>.\n\n");
}

// The exact entry "/favicon.ico" wins only for that exact path: a trailing slash or a change of
// case falls to the "/" prefix, and a query is no part of the match.
TEST(Dispatch, RoutesCleanPathsWithTheExactEntryFirst) {
  struct Case {
    const char* request;
    const char* body;  // what the stand-in says, or the start of the icon
  } cases[] = {
      {"GET /", "root:/"},
      {"GET /index.html", "root:/index.html"},
      {"GET /favicon.ico/", "root:/favicon.ico/"},
      {"GET /FAVICON.ICO", "root:/FAVICON.ICO"},
      {"GET /favicon.ico?x=1", "\x89PNG"},
      {"GET /fav%69con.ico", "\x89PNG"},  // matched once decoded
      // CONNECT is matched on its path as it is, without redirects.
      {"CONNECT //favicon.ico", "root://favicon.ico"},
      {"CONNECT /a/../b", "root:/a/../b"},
  };
  uint16_t port = StartDispatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Answer a = Ask(port, std::string(c.request) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    // Only as many bytes as the expected text are compared, so the icon cases check just its first
    // four bytes.
    EXPECT_EQ(a.body.substr(0, std::string(c.body).size()), c.body);
  }
}

// CONNECT paths reach the file handler unchanged, and it resolves the dot segments itself: "/./"
// and "/x/../" both serve the index page, while "/x/../nothing" finds no file.
TEST(Dispatch, ConnectPathsAreCleanedForTheBox) {
  // The launcher's own routes, the file handler over a box with the page.
  const std::string page = "<!DOCTYPE html><title>zorvcue</title>";
  auto box = std::make_shared<statictest::FakeBox>();
  box->AddDir("/").children = {"index.html"};
  box->AddFile("/index.html", page);
  auto files = std::make_shared<const StaticFiles>(box);
  RouteTable routes;
  routes.Add("/", [files](ResponseWriter& w, const Request& r) { files->Serve(w, r); });
  routes.Add("/favicon.ico", Favicon);
  uint16_t port = StartServer(MakeDispatcher(routes));

  struct Case {
    const char* request;
    const char* status_line;
    const char* location;
    std::string body;
  } cases[] = {
      {"CONNECT /./", "HTTP/1.1 200 OK", "<none>", page},
      {"CONNECT /x/../", "HTTP/1.1 200 OK", "<none>", page},
      // The root is a directory and the path does not end in "/".
      {"CONNECT /x/..", "HTTP/1.1 301 Moved Permanently", "../", ""},
      {"CONNECT /x/../nothing", "HTTP/1.1 404 Not Found", "<none>", "404 page not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Answer a = Ask(port, std::string(c.request) + " HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(a.status_line, c.status_line);
    EXPECT_EQ(a.GetOr("Location"), c.location);
    EXPECT_EQ(a.body, c.body);
  }
}

// OPTIONS * gets a 200 with an empty, untyped body of length 0. A request body of up to 4096 bytes
// is consumed, so the next request on the connection parses. One byte more makes the server send
// Connection: close and hang up. GET * is a 400 that ends the connection, and under HTTP/1.0 the
// close comes without a Connection header.
TEST(Dispatch, AnswersTheAsteriskTarget) {
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    const char* connection;
    bool stays_open;
  } cases[] = {
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "<none>", true},
      {"OPTIONS with a small body",
       "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'b'),
       "HTTP/1.1 200 OK", "<none>", true},
      {"OPTIONS with a body over 4 KiB",
       "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 4097\r\n\r\n" + std::string(4097, 'b'),
       "HTTP/1.1 200 OK", "close", false},
      {"GET", "GET * HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request", "close", false},
      {"GET on HTTP/1.0", "GET * HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request", "<none>", false},
  };
  uint16_t port = StartDispatcher();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    client.Send(c.request);
    Answer a = client.Read();
    EXPECT_EQ(a.status_line, c.status_line);
    EXPECT_EQ(a.GetOr("Content-Length"), "0");
    EXPECT_EQ(a.GetOr("Connection"), c.connection);
    EXPECT_FALSE(a.Get("Content-Type"));
    EXPECT_EQ(a.body, "");
    if (c.stays_open) {
      client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
      EXPECT_EQ(client.Read().body, "root:/next");
    } else {
      EXPECT_TRUE(client.AtEof());
    }
  }
}

// An authority-form target has no leading "/", so it matches no entry, not even the "/" prefix. It
// gets the plain-text 404, whose 18 characters and line feed give the length of 19.
TEST(Dispatch, ATunnelToAHostMatchesNoRoute) {
  uint16_t port = StartDispatcher();
  Answer a = Ask(port, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n");
  EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(a.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.GetOr("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(a.GetOr("Content-Length"), "19");
  EXPECT_EQ(a.body, "404 page not found\n");
}

// --path-as-is keeps curl from resolving the doubled slash and dot segments itself, so the server
// sees them and must redirect. -w appends the status, the redirect count and the final URL after
// the body.
TEST(Dispatch, CurlFollowsTheCleaningRedirectToTheIcon) {
  uint16_t port = StartDispatcher();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  for (std::string path : {"//favicon.ico", "/a/../favicon.ico"}) {
    SCOPED_TRACE(path);
    std::string out = RunCommand(
        "curl -s --path-as-is -L -w '\\n%{http_code} %{num_redirects} "
        "%{url_effective}' '" +
        base + path + "'");
    // Guards the second substr below, which throws if its start lies past the end of the output.
    ASSERT_GE(out.size(), FaviconImage().size());
    EXPECT_EQ(out.substr(0, FaviconImage().size()), FaviconImage());
    EXPECT_EQ(out.substr(FaviconImage().size()), "\n200 1 " + base + "/favicon.ico");
  }
}

// Discards the head and body, so a handler returned by Match can be called without a connection.
struct NullWriter : ResponseWriter {
  Headers h;
  Headers& header() override { return h; }
  void SetContentLength(int64_t) override {}
  void WriteHeader(int) override {}
  bool Write(std::string_view) override { return true; }
};

// Patterns ending in "/" match any path they prefix, and the longest one wins; other patterns
// match only the identical path. So "/a/b/" goes to "/a/", and a path without a leading slash, the
// empty one included, gets null from Match.
TEST(RouteTable, ExactBeforePrefixAndLongerPrefixFirst) {
  std::string hit;
  RouteTable routes;
  for (std::string pattern : {"/", "/a/", "/a/b", "/favicon.ico"}) {
    routes.Add(pattern, [&hit, pattern](ResponseWriter&, const Request&) { hit = pattern; });
  }
  struct Case {
    const char* path;
    const char* pattern;
  } cases[] = {
      {"/", "/"},
      {"/x", "/"},
      {"/a", "/"},
      {"/a/", "/a/"},
      {"/a/c", "/a/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/"},
      {"/favicon.ico", "/favicon.ico"},
      {"/favicon.ico/", "/"},
      {"", "<none>"},
      {"favicon.ico", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    hit = "<none>";
    NullWriter w;
    if (const Handler* h = routes.Match(c.path)) (*h)(w, Request());
    EXPECT_EQ(hit, c.pattern);
  }
}

// Without a "/" entry, a path that hits no exact entry and no prefix gets the dispatcher's 404
// text.
TEST(Dispatch, WithoutARootRouteOtherPathsAreNotFound) {
  RouteTable routes;
  routes.Add("/favicon.ico", Favicon);
  uint16_t port = StartServer(MakeDispatcher(routes));
  Answer a = Ask(port, "GET /index.html HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(a.body, "404 page not found\n");
}

}  // namespace
