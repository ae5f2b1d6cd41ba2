#include "http/server.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>

#include "http/timed_socket.h"
#include "loopback.h"

namespace {

// What a handler of the framing table does, and what the client must see.
struct FramingCase {
  const char* name;
  const char* request_line;  // method, target and version
  const char* extra;         // further request headers
  int status;
  long declared;       // the Content-Length the handler sets, or -1
  size_t body;         // bytes the handler writes
  size_t piece;        // in writes of this size (0: one write)
  bool handler_close;  // the handler sets "Connection: close"
  // Expected:
  const char* content_length;  // or "<none>"
  bool chunked;
  const char* connection;  // or "<none>"
  bool stays_open;
};

const FramingCase kFraming[] = {
    {"short body gets its length", "GET /0 HTTP/1.1", "", 200, -1, 5, 0, false, "5", false,
     "<none>", true},
    {"nothing written gets length 0", "GET /1 HTTP/1.1", "", 200, -1, 0, 0, false, "0", false,
     "<none>", true},
    {"2048 bytes in pieces still fit", "GET /2 HTTP/1.1", "", 200, -1, 2048, 100, false, "2048",
     false, "<none>", true},
    {"2049 bytes are chunked", "GET /3 HTTP/1.1", "", 200, -1, 2049, 0, false, "<none>", true,
     "<none>", true},
    {"a long body in pieces is chunked", "GET /4 HTTP/1.1", "", 200, -1, 10000, 1000, false,
     "<none>", true, "<none>", true},
    {"a declared length is kept", "GET /5 HTTP/1.1", "", 200, 10000, 10000, 0, false, "10000",
     false, "<none>", true},
    {"a declared length streamed in pieces", "GET /6 HTTP/1.1", "", 200, 10000, 10000, 3000, false,
     "10000", false, "<none>", true},
    {"HTTP/1.0 long body ends with the connection", "GET /7 HTTP/1.0", "", 200, -1, 3000, 0, false,
     "<none>", false, "<none>", false},
    {"HTTP/1.0 closes after a short body", "GET /8 HTTP/1.0", "", 200, -1, 5, 0, false, "5", false,
     "<none>", false},
    {"HTTP/1.0 keep-alive with a length", "GET /9 HTTP/1.0", "Connection: keep-alive\r\n", 200, -1,
     5, 0, false, "5", false, "keep-alive", true},
    {"HTTP/1.0 keep-alive without a length", "GET /10 HTTP/1.0", "Connection: Keep-Alive\r\n", 200,
     -1, 3000, 0, false, "<none>", false, "<none>", false},
    {"HEAD counts a short body", "HEAD /11 HTTP/1.1", "", 200, -1, 5, 0, false, "5", false,
     "<none>", true},
    {"HEAD with nothing written has no length", "HEAD /12 HTTP/1.1", "", 200, -1, 0, 0, false,
     "<none>", false, "<none>", true},
    {"HEAD with a long body is neither sized nor chunked", "HEAD /13 HTTP/1.1", "", 200, -1, 3000,
     0, false, "<none>", false, "<none>", true},
    {"HEAD keeps a declared length", "HEAD /14 HTTP/1.1", "", 200, 119, 119, 0, false, "119", false,
     "<none>", true},
    {"304 has no length and no body", "GET /15 HTTP/1.1", "", 304, -1, 3, 0, false, "<none>", false,
     "<none>", true},
    {"the client asks to close", "GET /16 HTTP/1.1", "Connection: close\r\n", 200, -1, 5, 0, false,
     "5", false, "close", false},
    {"the handler asks to close", "GET /17 HTTP/1.1", "", 200, -1, 5, 0, true, "5", false, "close",
     false},
};

void FramingHandler(ResponseWriter& w, const Request& r) {
  if (r.path == "/probe") {
    w.Write("probe");
    return;
  }
  const FramingCase& c = kFraming[std::stoi(r.path.substr(1))];
  if (c.declared >= 0) w.SetContentLength(c.declared);
  if (c.status == 304) w.header().Set("Content-Type", "text/plain");
  w.header().Set("Last-Modified", "Tue, 09 Apr 2019 11:09:34 GMT");
  if (c.handler_close) w.header().Set("Connection", "close");
  w.WriteHeader(c.status);
  std::string body(c.body, 'x');
  size_t piece = c.piece ? c.piece : std::max<size_t>(c.body, 1);
  for (size_t at = 0; at < body.size(); at += piece)
    w.Write(std::string_view(body).substr(at, piece));
}

TEST(Server, FramesEachBodyAsItsLengthAndVersionAllow) {
  uint16_t port = StartServer(FramingHandler);
  for (const FramingCase& c : kFraming) {
    SCOPED_TRACE(c.name);
    std::string line = c.request_line;
    bool head = line.rfind("HEAD", 0) == 0;
    Client client(port);
    client.Send(line + "\r\nHost: test\r\n" + c.extra + "\r\n");
    Answer a = client.Read(head);
    ASSERT_TRUE(a.complete);
    std::string version = line.substr(line.size() - 8);
    EXPECT_EQ(a.status_line.substr(0, 12), version + " " + std::to_string(c.status));
    EXPECT_EQ(a.GetOr("Content-Length"), c.content_length);
    EXPECT_EQ(a.chunked, c.chunked);
    EXPECT_EQ(a.GetOr("Connection"), c.connection);
    EXPECT_EQ(a.Count("Connection"), c.connection == std::string("<none>") ? 0 : 1);
    EXPECT_EQ(a.GetOr("Last-Modified"), "Tue, 09 Apr 2019 11:09:34 GMT");
    EXPECT_TRUE(a.Get("Date"));
    EXPECT_FALSE(a.Get("Server"));
    bool has_body = !head && c.status != 304;
    EXPECT_EQ(a.body, has_body ? std::string(c.body, 'x') : "");
    if (c.status == 304) {
      EXPECT_FALSE(a.Get("Content-Type"));
    }
    if (c.stays_open) {
      client.Send("GET /probe HTTP/1.1\r\nHost: test\r\n\r\n");
      Answer probe = client.Read();
      EXPECT_EQ(probe.status_line, "HTTP/1.1 200 OK");
      EXPECT_EQ(probe.body, "probe");
    } else {
      EXPECT_TRUE(client.AtEof());
    }
  }
}

TEST(Server, ExactHeadBytesOfAShortAnswer) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) {
    w.header().Set("Content-Type", "text/plain; charset=utf-8");
    w.header().Set("Date", "Tue, 09 Apr 2019 11:09:34 GMT");
    w.WriteHeader(404);
    w.Write("404 page not found\n");
  });
  Client c(port);
  c.Send("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
  c.ShutdownSend();
  Answer a = c.Read();
  EXPECT_EQ(a.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(a.headers, (std::vector<std::pair<std::string, std::string>>{
                           {"Content-Type", "text/plain; charset=utf-8"},
                           {"Date", "Tue, 09 Apr 2019 11:09:34 GMT"},
                           {"Content-Length", "19"}}));
  EXPECT_EQ(a.body, "404 page not found\n");
  EXPECT_TRUE(c.AtEof());  // after the client's own end
}

TEST(Server, AShortDeclaredBodyClosesTheConnection) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) {
    w.SetContentLength(10);
    w.Write("12345");
  });
  Client c(port);
  c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  Answer a = c.Read();
  EXPECT_EQ(a.GetOr("Content-Length"), "10");
  EXPECT_FALSE(a.complete);  // five bytes, then the end of the connection
}

TEST(Server, ChangesToHeadersAfterTheStatusDoNotReachTheClient) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) {
    w.header().Set("X-Before", "1");
    w.WriteHeader(200);
    w.header().Set("X-After", "1");
    w.Write("ok");
  });
  Answer a = Ask(port, "GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(a.GetOr("X-Before"), "1");
  EXPECT_FALSE(a.Get("X-After"));
}

TEST(Server, ManyRequestsOnOneConnectionIncludingPipelined) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  Client c(port);
  c.Send("GET /one HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(c.Read().body, "/one");
  c.Send("GET /two HTTP/1.1\r\nHost: a\r\n\r\nGET /three HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(c.Read().body, "/two");
  EXPECT_EQ(c.Read().body, "/three");
}

TEST(Server, WriteReportsAClientThatHasGone) {
  std::promise<bool> result;
  uint16_t port = StartServer([&result](ResponseWriter& w, const Request&) {
    std::string piece(1 << 16, 'x');
    bool ok = true;
    // The socket buffers fill long before this, and the reset follows.
    for (int i = 0; i < 100000 && ok; ++i) ok = w.Write(piece);
    bool later = w.Write("more");
    result.set_value(!ok && !later);
  });
  {
    Client c(port);
    c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  }  // closed without reading
  EXPECT_TRUE(result.get_future().get());
}

// The request as the handler sees it, one field a line.
void EchoRequest(ResponseWriter& w, const Request& r) {
  std::string out = r.method + "\n" + r.target + "\n" + r.path + "\n" + r.raw_path + "\n" +
                    r.query + "\n" + std::to_string(r.version) + "\n";
  for (const auto& [n, v] : r.headers.fields()) out += n + "=" + v + "\n";
  w.Write(out);
}

TEST(Server, SplitsTheTargetIntoPathAndQuery) {
  struct Case {
    const char* request_line;
    const char* method_target;
    const char* path;
    const char* raw_path;
    const char* query;
    const char* version;
  } cases[] = {
      {"GET /a%20b/%E2%82%AC?x=1%20&y HTTP/1.1", "GET\n/a%20b/%E2%82%AC?x=1%20&y",
       "/a b/\xE2\x82\xAC", "/a%20b/%E2%82%AC", "x=1%20&y", "11"},
      {"GET /plus+sign?? HTTP/1.0", "GET\n/plus+sign??", "/plus+sign", "/plus+sign", "?", "10"},
      {"GET http://example.com/p/q?z HTTP/1.1", "GET\nhttp://example.com/p/q?z", "/p/q", "/p/q",
       "z", "11"},
      {"GET http://example.com HTTP/1.1", "GET\nhttp://example.com", "", "", "", "11"},
      {"CONNECT example.com:443 HTTP/1.1", "CONNECT\nexample.com:443", "", "", "", "11"},
      {"OPTIONS * HTTP/1.1", "OPTIONS\n*", "*", "*", "", "11"},
      {"GET mailto:someone?subject HTTP/1.1", "GET\nmailto:someone?subject", "", "", "subject",
       "11"},
      {"GET a+b-c.d://host/x?q HTTP/1.1", "GET\na+b-c.d://host/x?q", "/x", "/x", "q", "11"},
      {"BREW /pot HTTP/1.1", "BREW\n/pot", "/pot", "/pot", "", "11"},
  };
  uint16_t port = StartServer(EchoRequest);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    Answer a = Ask(port, std::string(c.request_line) + "\r\nHost: h\r\nX-Mixed-Case: v\r\n\r\n");
    EXPECT_EQ(a.status_line.substr(9), "200 OK");
    EXPECT_EQ(a.body, std::string(c.method_target) + "\n" + c.path + "\n" + c.raw_path + "\n" +
                          c.query + "\n" + c.version + "\nHost=h\nX-Mixed-Case=v\n");
  }
}

// `n` header lines of `size` bytes each.
std::string ManyFields(int n, size_t size) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string name = "X-Field-" + std::to_string(100 + i) + ": ";
    out += name + std::string(size - name.size() - 2, 'v') + "\r\n";
  }
  return out;
}

// `n` header fields of 5 bytes each, as many as fit a header block.
std::string TinyFields(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "a:b\r\n";
  return out;
}

// Each request is sent as it stands with "GET" for "{M}", and again with
// "HEAD": a refusal of HEAD has the same status and headers and no body. A
// request whose method cannot be read keeps its body either way.
TEST(Server, RefusesWhatCannotBeReadAsARequestAndCloses) {
  struct Case {
    const char* name;
    std::string request;
    const char* status_line;
    const char* body;
  } cases[] = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"no method", " / HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
      {"header without colon", "{M} / HTTP/1.1\r\nHost: a\r\nNo colon here\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"control byte in target", "{M} /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"bad percent-escape", "{M} /a%zz HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: invalid URL escape\n"},
      {"target of no form", "{M} a/b HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: malformed request target\n"},
      {"scheme beginning with a digit", "{M} 1http://a/ HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request: malformed request target\n"},
      {"target beginning with a colon", "{M} :/a HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request: malformed request target\n"},
      {"tunnel with an unknown expectation",
       "CONNECT a:443 HTTP/1.1\r\nHost: a\r\nExpect: teapot\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed", "417 Expectation Failed\n"},
      {"no Host in HTTP/1.1", "{M} / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: missing required Host header\n"},
      {"two Hosts", "{M} / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request: too many Host headers\n"},
      {"HTTP/2", "{M} / HTTP/2.0\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "505 HTTP Version Not Supported: unsupported protocol version\n"},
      {"HTTP/1.2", "{M} / HTTP/1.2\r\nHost: a\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported",
       "505 HTTP Version Not Supported: unsupported protocol version\n"},
      {"version of two digits", "{M} / HTTP/11.0\r\nHost: a\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
      {"unknown coding", "{M} / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nxyz",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding\n"},
      {"coding list",
       "{M} / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented", "501 Not Implemented: unsupported transfer encoding\n"},
      {"coding in HTTP/1.0", "{M} / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request: transfer encoding in HTTP/1.0\n"},
      {"length and coding",
       "{M} / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request\n"},
      {"broken chunk", "{M} / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request", "400 Bad Request: malformed chunked encoding\n"},
      {"unknown expectation", "{M} / HTTP/1.1\r\nHost: a\r\nExpect: teapot\r\n\r\n",
       "HTTP/1.1 417 Expectation Failed", "417 Expectation Failed\n"},
      {"header block over 1 MiB", "{M} / HTTP/1.1\r\nHost: a\r\n" + ManyFields(20, 53000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"one value over 64 KiB",
       "{M} / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"257 fields", "{M} / HTTP/1.1\r\nHost: a\r\n" + TinyFields(256) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"a megabyte of tiny fields", "{M} / HTTP/1.1\r\nHost: a\r\n" + TinyFields(200000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"257 trailer fields",
       "{M} / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + TinyFields(257) +
           "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
  };
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); });
  for (const Case& c : cases) {
    for (std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(c.name) + " with " + method);
      std::string request = c.request;
      size_t mark = request.find("{M}");
      const bool head = mark != std::string::npos && method == "HEAD";
      if (mark != std::string::npos) request.replace(mark, 3, method);
      Client client(port);
      client.Send(request);
      Answer a = client.Read(head);
      EXPECT_EQ(a.status_line, c.status_line);
      EXPECT_EQ(a.body, head ? "" : c.body);
      EXPECT_EQ(a.GetOr("Content-Length"), std::to_string(std::string_view(c.body).size()));
      EXPECT_EQ(a.GetOr("Connection"), "close");
      EXPECT_EQ(a.GetOr("Content-Type"), "text/plain; charset=utf-8");
      // Nothing follows the head of an answer to HEAD.
      EXPECT_TRUE(client.AtEof());
    }
  }
}

TEST(Server, HeadersJustUnderTheBoundsAreServed) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) {
    w.Write(std::to_string(r.headers.fields().size()));
  });
  struct Case {
    const char* name;
    std::string request;
    const char* fields;  // as the handler sees them
  } cases[] = {
      {"a header block under 1 MiB",
       "GET / HTTP/1.1\r\nHost: a\r\n" + ManyFields(20, 50000) + "\r\n", "21"},
      {"256 fields", "GET / HTTP/1.1\r\nHost: a\r\n" + TinyFields(255) + "\r\n", "256"},
      {"256 trailer fields",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + TinyFields(256) +
           "\r\n",
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = Ask(port, c.request);
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, c.fields);
  }
}

// A header block of `total` bytes after `line`: the request line, Host and
// fields of at most 60,000 bytes, through the blank line that ends it.
std::string BlockOf(const std::string& line, size_t total) {
  std::string out = line + "\r\nHost: a\r\n";
  for (int i = 0; out.size() + 2 < total; ++i) {
    std::string name = "X-F" + std::to_string(10000 + i) + ": ";
    size_t n = std::min<size_t>(60000, total - 2 - out.size());
    out += name + std::string(n - name.size() - 2, 'v') + "\r\n";
  }
  return out + "\r\n";
}

// The 1 MiB bound counts from the first line not whole in the first read
// (512 bytes) through the blank line that ends the header: a short request
// line and Host, whole in that read, come on top of it; a long request line
// counts with the rest.
TEST(Server, TheHeaderBoundCountsWhatTheFirstReadLeavesUnparsed) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); });
  const std::string short_line = "GET / HTTP/1.1";
  const std::string long_line = "GET /" + std::string(50000, 'a') + " HTTP/1.1";
  struct Case {
    const std::string& line;
    size_t total;
    const char* status_line;
  } cases[] = {
      {short_line, (1 << 20) + 25, "HTTP/1.1 200 OK"},
      {short_line, (1 << 20) + 26, "HTTP/1.1 431 Request Header Fields Too Large"},
      {long_line, 1 << 20, "HTTP/1.1 200 OK"},
      {long_line, (1 << 20) + 1, "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line.size()) + " " + std::to_string(c.total));
    std::string block = BlockOf(c.line, c.total);
    ASSERT_EQ(block.size(), c.total);
    EXPECT_EQ(Ask(port, block).status_line, c.status_line);
  }
}

// What requests hold beyond a connection's own allowance comes from one
// budget that all connections share: while one large header holds most of
// it, another large one is refused and a small one still served; once the
// first has gone, the budget serves again.
TEST(Server, LargeHeadersShareOneBudget) {
  ServerOptions options;
  options.request_allowance = 16 << 10;
  options.request_budget = 2 << 20;
  uint16_t port =
      StartServer([](ResponseWriter& w,
                     const Request& r) { w.Write(std::to_string(r.headers.fields().size())); },
                  options);
  const std::string large = "GET / HTTP/1.1\r\nHost: a\r\n" + ManyFields(10, 60000);
  auto holder = std::make_unique<Client>(port);
  holder->Send(large);
  // The rest of its header never comes; meanwhile its buffer holds 1 MiB.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Answer refused = Ask(port, large + "\r\n");
  EXPECT_EQ(refused.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(Ask(port, "GET / HTTP/1.1\r\nHost: a\r\n" + ManyFields(3, 4000) + "\r\n").body, "4");
  holder.reset();
  Answer served;
  for (int i = 0; i < 50 && served.status_line != "HTTP/1.1 200 OK"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    served = Ask(port, large + "\r\n");
  }
  EXPECT_EQ(served.body, "11");
}

TEST(Server, DropsASmallRequestBodyAndKeepsTheConnection) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"sized",
       "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 200000\r\n\r\n" + std::string(200000, 'b')},
      {"chunked",
       "POST /a HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    client.Send(c.request + "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
    Answer first = client.Read();
    EXPECT_EQ(first.body, "/a");
    EXPECT_EQ(first.GetOr("Connection"), "<none>");
    EXPECT_EQ(client.Read().body, "/next");
  }
}

TEST(Server, ClosesAfterAnsweringABodyTooLargeToDrop) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  struct Case {
    const char* name;
    std::string head;
    std::string body;
  } cases[] = {
      {"sized", "POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: 1048576\r\n\r\n",
       std::string(1 << 20, 'b')},
      {"chunked", "POST /big HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n",
       "80000\r\n" + std::string(0x80000, 'b') + "\r\n0\r\n\r\n"},
      // The client waits for a "100 Continue" that never comes.
      {"awaiting continue",
       "POST /big HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    client.Send(c.head);
    // The body goes out from another thread: the server may answer before
    // it has all been sent.
    std::thread sender([&] { client.Send(c.body); });
    Answer a = client.Read();
    sender.join();
    EXPECT_EQ(a.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.body, "/big");
    EXPECT_EQ(a.GetOr("Connection"), "close");
    EXPECT_TRUE(client.AtEof());
  }
}

TEST(Server, ListensOnIPv4AndIPv6Alike) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("hi"); });
  ASSERT_NE(port, 0);
  for (bool v6 : {false, true}) {
    Client c(port, v6);
    ASSERT_TRUE(c.connected()) << (v6 ? "::1" : "127.0.0.1");
    c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.Read().body, "hi");
  }
}

TEST(Server, ASecondListenerOnTheSamePortIsRefused) {
  Result<std::unique_ptr<Listener>> first = Listener::Listen(0);
  ASSERT_TRUE(first.ok()) << first.err.text;
  uint16_t port = first.value->port();
  Result<std::unique_ptr<Listener>> second = Listener::Listen(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.err.text,
            "listen tcp :" + std::to_string(port) + ": bind: address already in use");
}

// The port at the local end of a socket, or 0 when `fd` is none.
uint16_t LocalPort(int fd) {
  sockaddr_storage a = {};
  socklen_t len = sizeof a;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

TEST(Server, NoSocketOfTheServerOutlivesAnExec) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("hi"); });
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<Client>> clients;
  for (bool v6 : {false, true}) {
    clients.push_back(std::make_unique<Client>(port, v6));
    Client& c = *clients.back();
    ASSERT_TRUE(c.connected()) << (v6 ? "::1" : "127.0.0.1");
    c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
    // An answer means the connection has been accepted and taken in hand.
    EXPECT_EQ(c.Read().body, "hi");
  }

  // The server does not hand its sockets out: they are found among the
  // process's descriptors by their local port.
  int listening = 0, connected = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (LocalPort(fd) != port) continue;
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    bool is_connected = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    ++(is_connected ? connected : listening);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC)
        << (is_connected ? "a connection" : "the listener") << " would survive an exec";
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(connected, 2);
}

// Standard error as a pipe, for reading the server's diagnostic lines.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_end_ = fds[0];
    saved_ = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
  }
  ~StderrCapture() {
    dup2(saved_, 2);
    close(saved_);
    close(read_end_);
  }
  // The next `n` lines, without their line feeds.
  std::vector<std::string> ReadLines(size_t n) {
    std::vector<std::string> lines;
    while (lines.size() < n) {
      size_t eol = text_.find('\n');
      if (eol != std::string::npos) {
        lines.push_back(text_.substr(0, eol));
        text_.erase(0, eol + 1);
        continue;
      }
      if (!Fill(20000)) break;
    }
    return lines;
  }
  // Whatever has been written so far and not yet read.
  std::string Written() {
    while (Fill(0)) {
    }
    return std::move(text_);
  }
  // Forgets whatever has been written so far.
  void Drain() {
    while (Fill(0)) {
    }
    text_.clear();
  }

 private:
  bool Fill(int timeout_ms) {
    pollfd p = {read_end_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char tmp[512];
    ssize_t n = read(read_end_, tmp, sizeof tmp);
    if (n <= 0) return false;
    text_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int read_end_ = -1;
  int saved_ = -1;
  std::string text_;
};

// Fills the process's descriptor table, so that accepting fails for want
// of a descriptor, until Release.
class DescriptorFlood {
 public:
  DescriptorFlood() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 256;  // keeps the flood small
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = open("/dev/null", O_RDONLY);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~DescriptorFlood() {
    Release();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  void Release() {
    for (int fd : fds_) close(fd);
    fds_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fds_;
};

// Runs `scenario` in a child process, where the limits it sets and the
// connections it leaves behind touch no other test; it passes when the
// scenario does.
void RunInAProcessOfItsOwn(const std::function<void()>& scenario) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        std::fflush(stdout);
        std::_Exit(testing::Test::HasFailure() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

void PauseScenario() {
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("served"); });
  std::string prefix = "http: Accept error: accept tcp [::]:" + std::to_string(port) +
                       ": accept: too many open files; retrying in ";
  StderrCapture err;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Sockets made before the flood. An accept that is already waiting has
    // its descriptor set aside and gives it to the first connection; the
    // second one has to wait until descriptors come free.
    auto first = std::make_unique<Client>(Client::Unconnected{});
    auto second = std::make_unique<Client>(Client::Unconnected{});
    std::vector<std::string> lines;
    {
      DescriptorFlood flood;
      first->Connect(port);
      second->Connect(port);
      ASSERT_TRUE(first->connected() && second->connected());
      ASSERT_TRUE(second->Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
      lines = err.ReadLines(3);
    }
    for (std::string& line : lines) line.erase(0, 20);  // the date and time
    // Each pause doubles the one before; after a success it starts afresh.
    EXPECT_EQ(lines, (std::vector<std::string>{prefix + "5ms", prefix + "10ms", prefix + "20ms"}));
    EXPECT_EQ(second->Read().body, "served");
    err.Drain();
    // Gone on both sides before the next flood: a waiting connection would
    // be closed to make room, and no pause would be needed.
    for (Client* c : {first.get(), second.get()}) {
      c->ShutdownSend();
      EXPECT_TRUE(c->AtEof());
    }
  }
}

// In a process of its own: connections that other tests left behind could
// free descriptors in the middle of a flood.
TEST(Server, PausesAcceptingWhileDescriptorsRunOutAndResetsThePause) {
  RunInAProcessOfItsOwn(PauseScenario);
}

// Bytes that keep a chunk-size line or the trailer section of a chunked body
// from ever ending, sent from another thread until the server stops taking
// them: the server refuses once its read buffer is full instead of growing
// it, and says nothing on standard error.
TEST(Server, RefusesChunkLinesAndTrailersThatNeverEnd) {
  struct Case {
    const char* name;
    std::string start;  // the body's first bytes
    std::string piece;  // then this, again and again
    const char* status_line;
    const char* body;
  } cases[] = {
      {"chunk extension", "1;", std::string(4096, 'e'), "HTTP/1.1 400 Bad Request",
       "400 Bad Request: chunk line too long\n"},
      {"leading zeros of a size", "0", std::string(4096, '0'), "HTTP/1.1 400 Bad Request",
       "400 Bad Request: chunk line too long\n"},
      {"trailer fields", "5\r\nhello\r\n0\r\n", "X-Trailer: " + std::string(4083, 't') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"one trailer field", "0\r\nX-Trailer: ", std::string(4096, 't'),
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
  };
  uint16_t port = StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); });
  StderrCapture err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    client.Send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start);
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      // Far more than the server may hold; it stops reading long before.
      while (sent < (size_t{64} << 20) && client.Send(c.piece)) sent += c.piece.size();
    });
    Answer a = client.Read();
    EXPECT_TRUE(client.AtEof());
    sender.join();
    EXPECT_EQ(a.status_line, c.status_line);
    EXPECT_EQ(a.body, c.body);
    EXPECT_EQ(a.GetOr("Connection"), "close");
  }
  // A trailer field past the bound of one field, but whole.
  Answer a = Ask(port,
                 "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
                 "X-Big: " +
                     std::string(70000, 'b') + "\r\n\r\n");
  EXPECT_EQ(a.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(a.GetOr("Connection"), "close");
  EXPECT_EQ(err.Written(), "");
}

constexpr ConnectionTimeouts kQuick = {std::chrono::milliseconds(300),
                                       std::chrono::milliseconds(300)};

// A header that has not arrived whole by the time-out, counted from the
// accept for the first request and from the first byte for later ones, ends
// the connection unanswered, however steadily its bytes come.
TEST(Server, ClosesAConnectionWhoseRequestHeaderTakesTooLong) {
  struct Case {
    const char* name;
    const char* earlier;   // a request answered first, or ""
    const char* sent;      // sent at once
    const char* trickled;  // then one byte every 50 ms
  } cases[] = {
      {"nothing sent", "", "", ""},
      {"a request line alone", "", "GET / HTTP/1.1\r\n", ""},
      {"a header trickled", "", "", "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: 0123456789\r\n\r\n"},
      {"a later header trickled", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "G",
       "ET / HTTP/1.1\r\nHost: a\r\nX-Slow: 0123456789\r\n\r\n"},
  };
  uint16_t port =
      StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); }, kQuick);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(port);
    if (*c.earlier) {
      client.Send(c.earlier);
      EXPECT_EQ(client.Read().body, "handled");
      // Waiting between requests does not count.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    client.Send(c.sent);
    std::string trickled = c.trickled;
    std::atomic<size_t> sent{0};
    std::thread sender([&] {
      for (char ch : trickled) {
        if (!client.Send(std::string(1, ch))) break;
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    EXPECT_TRUE(client.AtEof());
    sender.join();
    if (!trickled.empty()) {
      EXPECT_LT(sent, trickled.size());
    }
  }
}

TEST(Server, WaitingBetweenRequestsHasNoLimit) {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); }, kQuick);
  Client c(port);
  for (const char* path : {"/one", "/two"}) {
    c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(c.Read().body, path);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
}

// The request's body is never needed; one that does not arrive in time is
// left, and the answer closes the connection.
TEST(Server, AnswersARequestWhoseBodyTakesTooLongAndCloses) {
  uint16_t port =
      StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); }, kQuick);
  Client c(port);
  c.Send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc");
  Answer a = c.Read();
  EXPECT_EQ(a.body, "handled");
  EXPECT_EQ(a.GetOr("Connection"), "close");
  EXPECT_TRUE(c.AtEof());
}

TEST(Server, AbandonsAnAnswerTheClientDoesNotTake) {
  std::promise<bool> result;
  uint16_t port = StartServer(
      [&result](ResponseWriter& w, const Request&) {
        std::string piece(1 << 16, 'x');
        bool ok = true;
        for (int i = 0; i < (1 << 14) && ok; ++i) ok = w.Write(piece);  // 1 GiB
        result.set_value(ok);
      },
      kQuick);
  Client c(port);
  c.Send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  auto done = result.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

// The time an answer may stand still is counted from the last bytes the
// client took, not from the last moment the system called the socket
// writable, which with a send buffer of megabytes comes only after a large
// part of it has drained: a client that reads slowly but steadily is served
// on, one that takes nothing is not.
TEST(Server, JudgesAnAnswerByTheBytesTheClientTakes) {
  struct Case {
    const char* name;
    size_t each_100ms;  // bytes read every 100 ms
    bool cut;
  } cases[] = {
      {"a steady slow reader", 64 << 10, false},
      {"a reader that takes nothing", 0, true},
  };
  namespace asio = boost::asio;
  using asio::ip::tcp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ctx;
    tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket client(ctx);
    client.open(tcp::v4());
    // Fixed buffers, so that neither side grows its own as it sees fit.
    client.set_option(asio::socket_base::receive_buffer_size(64 << 10));
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    int sndbuf = 4 << 20;
    int fd = server.native_handle();
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sndbuf, sizeof sndbuf) != 0)
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);

    std::promise<bool> all_written;
    auto handler = [&all_written](ResponseWriter& w, const Request&) {
      std::string piece(1 << 16, 'x');
      w.SetContentLength(int64_t{512} << 20);
      bool ok = true;
      for (int i = 0; i < 8192 && ok; ++i) ok = w.Write(piece);
      all_written.set_value(ok);
    };
    // Joined however the case ends: an answer the client stops taking is
    // abandoned within the time-out.
    std::jthread serving([&, handle = server.release()] { ServeSocket(handle, handler, kQuick); });
    asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n")));
    std::vector<char> sink(c.each_100ms);
    size_t taken = 0;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!sink.empty()) taken += asio::read(client, asio::buffer(sink));
    }
    auto written = all_written.get_future();
    if (c.cut) {
      ASSERT_EQ(written.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_FALSE(written.get());
    } else {
      EXPECT_EQ(written.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
          << "cut off after " << taken << " bytes taken";
    }
    client.close();
  }
}

// The server's socket whose sends are refused, and how often they were.
std::atomic<long long> refused_socket{-1};
std::atomic<int> refusals{0};

bool RefuseSends(long long handle) {
  if (handle != refused_socket) return false;
  ++refusals;
  return true;
}

// A send that the system refuses although the socket is called writable, as
// a system short of memory does, is tried again after a pause that grows,
// not at once and for ever; and since the client takes nothing meanwhile,
// the answer is abandoned at the time-out and the connection closed.
TEST(Server, WaitsOutSendsTheSystemRefuses) {
  namespace asio = boost::asio;
  using asio::ip::tcp;
  asio::io_context ctx;
  tcp::acceptor acceptor(ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(ctx);
  client.connect(acceptor.local_endpoint());
  tcp::socket server = acceptor.accept();
  const long long handle = server.release();
  constexpr size_t kBefore = 64 << 10;  // sent before the refusals begin

  std::promise<bool> result;
  auto handler = [&](ResponseWriter& w, const Request&) {
    w.SetContentLength(int64_t{1} << 20);
    w.Write(std::string(kBefore, 'x'));
    refused_socket = handle;
    result.set_value(w.Write(std::string((size_t{1} << 20) - kBefore, 'x')));
  };
  TimedSocket::refuse_send = RefuseSends;
  // However the test ends, sends go through again, so that the serving
  // thread ends.
  struct Restore {
    ~Restore() {
      refused_socket = -1;
      TimedSocket::refuse_send = nullptr;
    }
  } restore;
  std::jthread serving([&] {
    ServeSocket(handle, handler, {std::chrono::seconds(5), kQuick.send});
  });
  asio::write(client, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n")));
  auto written = result.get_future();
  ASSERT_EQ(written.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(written.get());
  // Tried again a few times in the time-out, not thousands.
  EXPECT_LT(refusals, 30);
  // The client got what went through before, and then the end.
  std::string got;
  boost::system::error_code ec;
  asio::read(client, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, kBefore);
}

// Connections in the order they were made, each of which has had one
// request answered and now waits.
struct Waiting {
  std::vector<std::unique_ptr<Client>> clients;

  Waiting(uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      Ask(*clients.back());
      // Its thread begins to wait just after the answer; a moment lets it do
      // so before the next connection's does, so that they wait in order.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static bool Ask(Client& c) {
    c.Send("GET /probe HTTP/1.1\r\nHost: a\r\n\r\n");
    Answer a = c.Read();
    return a.complete && a.body == "/probe";
  }
  // Which of them the server has closed: "x" for closed, "." for open.
  std::string Closed() {
    std::string out;
    for (auto& c : clients) out += Ask(*c) ? "." : "x";
    return out;
  }
};

// Two fresh clients connect and ask while the process has no descriptor to
// spare: an accept that is already waiting holds a descriptor of its own for
// the first; the second needs room made.
void AskWhileDescriptorsRunOut(uint16_t port) {
  std::vector<std::unique_ptr<Client>> fresh;
  for (int i = 0; i < 2; ++i) fresh.push_back(std::make_unique<Client>(Client::Unconnected{}));
  DescriptorFlood flood;
  for (auto& c : fresh) {
    c->Connect(port);
    ASSERT_TRUE(c->connected());
    EXPECT_TRUE(Waiting::Ask(*c));
  }
}

void ReclaimDescriptorsScenario() {
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  StderrCapture err;
  Waiting waiting(port, 16);
  // The first one asks again, and so has waited least; the second has part
  // of its next request sent, and so is not waiting.
  Waiting::Ask(*waiting.clients[0]);
  waiting.clients[1]->Send("GET /pro");
  AskWhileDescriptorsRunOut(port);
  waiting.clients[1]->Send("be HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(waiting.clients[1]->Read().body, "/probe");
  // Accepting made room, for the second fresh client at least, each time
  // closing the connection that had waited longest (one in eight of those
  // waiting, at least one): the oldest waiting ones went, in order. How often
  // depends on whether the accept after the last one ran before the flood
  // ended, and the one before the first after it began.
  std::string closed = waiting.Closed();
  EXPECT_TRUE(std::regex_match(closed, std::regex(R"(\.\.x{1,3}\.{11,13})"))) << closed;
  EXPECT_EQ(err.Written(), "");
}

// In a process of its own, as the pause above.
TEST(Server, ClosesTheLongestWaitingConnectionsWhenDescriptorsRunOut) {
  RunInAProcessOfItsOwn(ReclaimDescriptorsScenario);
}

// Bounds short enough for a test.
RoomRules QuickRoom() {
  RoomRules r;
  r.silent = std::chrono::milliseconds(50);
  r.slow_request = std::chrono::milliseconds(300);
  r.answer_grace = std::chrono::milliseconds(300);
  r.answer_window = std::chrono::milliseconds(1000);
  return r;
}

// A server that takes `capacity` connections at once; "/big" is answered
// with far more than the socket buffers hold, anything else with its path.
uint16_t StartCrowdedServer(size_t capacity) {
  ServerOptions options;
  options.room = QuickRoom();
  options.max_connections = capacity;
  return StartServer(
      [](ResponseWriter& w, const Request& r) {
        if (r.path != "/big") {
          w.Write(r.path);
          return;
        }
        w.SetContentLength(int64_t{16} << 20);
        std::string piece(1 << 16, 'x');
        for (int i = 0; i < 256 && w.Write(piece); ++i) {
        }
      },
      options);
}

// Does `step` every 100 ms on a thread of its own until stopped or `step`
// gives false.
class Every100ms {
 public:
  explicit Every100ms(std::function<bool()> step)
      : thread_([this, step = std::move(step)] {
          while (!stop_ && step()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }) {}
  ~Every100ms() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends a request header `each` bytes at a time, every 100 ms.
std::unique_ptr<Every100ms> Trickle(Client& client, size_t each) {
  auto header = std::make_shared<std::string>("GET /probe HTTP/1.1\r\nHost: a\r\nX-Pad: " +
                                              std::string(4000, 'p'));
  auto at = std::make_shared<size_t>(0);
  return std::make_unique<Every100ms>([&client, header, at, each] {
    if (*at >= header->size() || !client.Send(header->substr(*at, each))) return false;
    *at += each;
    return true;
  });
}

// Sends one small request after another, each in two halves 100 ms apart,
// the next begun with the last bytes of one: never slow, never waiting.
std::unique_ptr<Every100ms> NeverSlow(Client& client) {
  auto half = std::make_shared<bool>(false);
  client.Send("G");
  return std::make_unique<Every100ms>([&client, half] {
    *half = !*half;
    return client.Send(*half ? "ET /probe HTTP/1.1\r\n" : "Host: a\r\n\r\nG");
  });
}

// Takes 4 KiB of what comes every 100 ms, counting it in `taken`.
std::unique_ptr<Every100ms> Drain(Client& client, size_t& taken) {
  return std::make_unique<Every100ms>([&client, &taken] {
    size_t got = client.Discard(4 << 10);
    taken += got;
    return got == 4 << 10;
  });
}

// One connection of a crowd, in one state.
enum class Held {
  kSilent,     // has sent nothing
  kSlow,       // sends its header a byte every 100 ms
  kFaster,     // eight bytes every 100 ms
  kNeverSlow,  // one request after another, never slow and never waiting
  kIdle,       // had one request answered and waits
  kPaused,     // took the first 256 KiB of a long answer at once, then paused
  kDraining,   // takes a long answer 4 KiB every 100 ms
  kStalled     // asked for a long answer and takes none of it
};

struct Crowd {
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<size_t> taken;  // of each answer, by the client
  std::vector<std::unique_ptr<Every100ms>> loops;

  Crowd(uint16_t port, const std::vector<Held>& kinds) : taken(kinds.size()) {
    for (Held kind : kinds) {
      clients.push_back(std::make_unique<Client>(Client::Unconnected{}));
      Client& c = *clients.back();
      c.SetReceiveBuffer(16 << 10);
      c.Connect(port);
      switch (kind) {
        case Held::kSilent: break;
        case Held::kSlow: loops.push_back(Trickle(c, 1)); break;
        case Held::kFaster: loops.push_back(Trickle(c, 8)); break;
        case Held::kNeverSlow: loops.push_back(NeverSlow(c)); break;
        case Held::kIdle: EXPECT_TRUE(Waiting::Ask(c)); break;
        case Held::kPaused:
          c.Send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
          c.Discard(kTaken);
          break;
        case Held::kDraining:
          c.Send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n");
          loops.push_back(Drain(c, taken[clients.size() - 1]));
          break;
        case Held::kStalled: c.Send("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"); break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // What a paused client took at once.
  static constexpr size_t kTaken = 256 << 10;

  // Which of them the server has closed: "x" for closed, "." for open. An
  // answer the server cut short ends before its length.
  std::string Closed(const std::vector<Held>& kinds) {
    for (auto& l : loops) l->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out;
    for (size_t i = 0; i < kinds.size(); ++i) {
      Client& c = *clients[i];
      // A request always under way is never closed; it has answers unread.
      bool closed = kinds[i] != Held::kNeverSlow && c.ClosedNow();
      if (kinds[i] == Held::kPaused || kinds[i] == Held::kDraining || kinds[i] == Held::kStalled) {
        const size_t rest = (size_t{16} << 20) - (kinds[i] == Held::kPaused ? kTaken : taken[i]);
        closed = c.Discard(rest) < rest;
      }
      out += closed ? "x" : ".";
    }
    return out;
  }
};

// With every place taken, a new client gets one: the connection closed for
// it is the one that gives least. Connections still silent go first, then
// requests still arriving long after they began, the slowest first, then
// those waiting between requests, then answers, those whose client took
// fewest bytes a second first, so one the client took quickly and then
// paused keeps its place before one taken slowly. What one connection does
// never keeps another from being closed.
TEST(Server, ClosesTheConnectionThatGivesLeastWhenFull) {
  using enum Held;
  struct Case {
    const char* name;
    std::vector<Held> crowd;
    const char* closed;
  } cases[] = {
      {"a slow request before paused answers", {kPaused, kPaused, kPaused, kSlow}, "...x"},
      {"the slowest request first", {kFaster, kSlow, kPaused, kPaused}, ".x.."},
      {"a silent one first", {kPaused, kIdle, kSlow, kSilent}, "...x"},
      {"a waiting one before an answer", {kPaused, kStalled, kIdle, kPaused}, "..x."},
      {"an answer not taken before one taken quickly and paused",
       {kPaused, kStalled, kPaused, kPaused},
       ".x.."},
      {"an answer drained slowly before ones taken quickly and paused",
       {kPaused, kPaused, kDraining, kPaused},
       "..x."},
      {"an answer not taken, though a request is always under way",
       {kNeverSlow, kPaused, kStalled, kPaused},
       "..x."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint16_t port = StartCrowdedServer(c.crowd.size());
    StderrCapture err;
    Crowd crowd(port, c.crowd);
    // Past every bound of the rules.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Client fresh(port);
    EXPECT_TRUE(Waiting::Ask(fresh));
    EXPECT_EQ(crowd.Closed(c.crowd), c.closed);
    EXPECT_EQ(err.Written(), "");
  }
}

// At capacity nothing is closed until a client waits to be accepted.
TEST(Server, MakesRoomOnlyForAClientThatWaits) {
  uint16_t port = StartCrowdedServer(2);
  Waiting waiting(port, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(waiting.Closed(), "..");
  Client fresh(port);
  EXPECT_TRUE(Waiting::Ask(fresh));
  EXPECT_EQ(waiting.Closed(), "x.");
}

// Threads of the user `uid`, across the system.
int ThreadsOf(uid_t uid) {
  int count = 0;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    // Processes only: /proc/self would count this one twice.
    std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& task : std::filesystem::directory_iterator(proc.path() / "task", ec)) {
      std::ifstream in(task.path() / "status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
          count += std::stoul(line.substr(4)) == uid;
          break;
        }
      }
    }
  }
  return count;
}

// Serves paths as a user of this process's own, whose threads no other
// test's count, and who may start `more` threads beyond those it has once
// the listener's thread exists.
uint16_t StartServerWithThreadsLeft(rlim_t more) {
  const uid_t user = 200000 + static_cast<uid_t>(getpid());
  EXPECT_EQ(setgroups(0, nullptr), 0);
  EXPECT_EQ(setresgid(user, user, user), 0);
  EXPECT_EQ(setresuid(user, user, user), 0);
  uint16_t port = StartServer([](ResponseWriter& w, const Request& r) { w.Write(r.path); });
  rlim_t threads = static_cast<rlim_t>(ThreadsOf(user)) + more;
  rlimit lim = {threads, threads};
  EXPECT_EQ(setrlimit(RLIMIT_NPROC, &lim), 0);
  return port;
}

void ReclaimThreadsScenario() {
  uint16_t port = StartServerWithThreadsLeft(4);
  ASSERT_FALSE(testing::Test::HasFailure());
  StderrCapture err;
  // Each connection past the fourth finds no thread until the one that has
  // waited longest is closed.
  Waiting waiting(port, 7);
  EXPECT_EQ(waiting.Closed().substr(3), "....");
  EXPECT_EQ(err.Written(), "");
}

TEST(Server, ClosesTheLongestWaitingConnectionsWhenThreadsRunOut) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become another user, whose threads are few";
  RunInAProcessOfItsOwn(ReclaimThreadsScenario);
}

void NoThreadScenario() {
  uint16_t port = StartServerWithThreadsLeft(0);
  ASSERT_FALSE(testing::Test::HasFailure());
  StderrCapture err;
  Client c(port);
  EXPECT_FALSE(Waiting::Ask(c));
  std::vector<std::string> lines = err.ReadLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20),
            "http: no thread for a connection: resource temporarily unavailable; closing it");
}

// With nothing to close, a connection that gets no thread is closed at once,
// and says why.
TEST(Server, ClosesAndLogsAConnectionThatGetsNoThread) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become another user, whose threads are few";
  RunInAProcessOfItsOwn(NoThreadScenario);
}

}  // namespace
