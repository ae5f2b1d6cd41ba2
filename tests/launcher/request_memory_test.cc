#include "http/request_memory.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/dispatch.h"
#include "loopback.h"
#include "static_fakes.h"
#include "static_files.h"

namespace {

TEST(RequestMemory, TakesFromTheBudgetOnlyBeyondTheAllowance) {
  RequestBudget budget(1000);
  RequestMemory a(budget, 100), b(budget, 100);
  EXPECT_TRUE(a.Take(100));
  EXPECT_EQ(budget.left(), 1000);
  EXPECT_TRUE(a.Take(600));
  EXPECT_EQ(budget.left(), 400);
  // More than is left takes nothing.
  EXPECT_FALSE(b.Take(501));
  EXPECT_EQ(budget.left(), 400);
  EXPECT_EQ(b.held(), 0u);
  EXPECT_TRUE(b.Take(500));
  EXPECT_EQ(budget.left(), 0);
  // Down to the allowance, everything goes back.
  a.Give(650);
  EXPECT_EQ(budget.left(), 600);
  a.Give(50);
  EXPECT_EQ(budget.left(), 600);
}

TEST(RequestMemory, WhatAConnectionHoldsGoesBackWhenItEnds) {
  RequestBudget budget(1 << 20);
  {
    RequestMemory memory(budget, 16);
    EXPECT_TRUE(memory.Take(4096));
  }
  EXPECT_EQ(budget.left(), 1 << 20);
}

TEST(RequestAllocator, FailsAsTooLongWhenTheBudgetIsSpent) {
  RequestBudget budget(1 << 10);
  RequestMemory memory(budget, 1 << 10);
  RequestAllocator<char> alloc(memory);
  std::vector<char, RequestAllocator<char>> v(alloc);
  v.reserve(2 << 10);
  EXPECT_THROW(v.reserve(8 << 10), std::length_error);
  EXPECT_EQ(memory.held(), size_t{2} << 10);
  v.shrink_to_fit();
  EXPECT_EQ(memory.held(), 0u);
  EXPECT_EQ(budget.left(), 1 << 10);
}

// Over a server whose shared budget is `budget`: what each answer holds is
// counted with its request.
ServerOptions Budget(size_t budget) {
  ServerOptions options;
  options.request_allowance = 16 << 10;
  options.request_budget = budget;
  return options;
}

void ExpectTooLarge(Client& client, bool head) {
  Answer a = client.Read(head);
  EXPECT_EQ(a.status_line, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(a.body, head ? "" : "431 Request Header Fields Too Large\n");
  EXPECT_EQ(a.GetOr("Content-Length"), "36");
  EXPECT_EQ(a.GetOr("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(a.GetOr("Connection"), "close");
  // Nothing of the answer that could not be held went out before the refusal.
  EXPECT_EQ(a.Count("Location"), 0);
  EXPECT_TRUE(client.AtEof());
}

// A cleaning redirect of a target of 100,000 '"' holds far more than the
// target: each '"' is three bytes in its URL, and the Location, its copy and
// the page hold that again. A budget of 1 MiB holds the request, not its
// answer: it is refused as too large, for HEAD (no page) as for GET; with
// room, the same request is answered in full.
TEST(RequestMemory, ARedirectIsHeldWithItsRequest) {
  const std::string quotes(100000, '"');
  std::string escaped;
  for (size_t i = 0; i < quotes.size(); ++i) escaped += "%22";
  RouteTable routes;
  routes.Add("/", [](ResponseWriter& w, const Request&) { w.Write("page"); });
  const uint16_t tight = StartServer(MakeDispatcher(routes), Budget(1 << 20));
  const uint16_t roomy = StartServer(MakeDispatcher(routes), Budget(8 << 20));
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    const bool head = std::string_view(method) == "HEAD";
    const std::string request =
        std::string(method) + " /a/../" + quotes + " HTTP/1.1\r\nHost: a\r\n\r\n";
    Client refused(tight);
    refused.Send(request);
    ExpectTooLarge(refused, head);

    Client served(roomy);
    served.Send(request);
    Answer a = served.Read(head);
    EXPECT_EQ(a.status_line, "HTTP/1.1 301 Moved Permanently");
    EXPECT_EQ(a.GetOr("Location"), "/" + escaped);
    EXPECT_EQ(a.body, head ? "" : "<a href=\"/" + escaped + "\">Moved Permanently</a>.\n\n");
  }
}

// Each range of a Range header, four bytes of it, is kept as a record four
// times larger: 16,000 ranges of a file (a field of 64,000 bytes) are refused
// as too large when the budget holds the header but not the ranges, and
// served as parts with room.
TEST(RequestMemory, ManyRangesAreHeldWithTheirRequest) {
  auto box = std::make_shared<statictest::FakeBox>();
  box->AddDir("/");
  box->AddFile("/f.txt", std::string(65536, 'x'));
  auto files = std::make_shared<StaticFiles>(box);
  Handler serve = [files](ResponseWriter& w, const Request& r) { files->Serve(w, r); };
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 16000; ++i) ranges += ",0-0";
  const std::string request = "GET /f.txt HTTP/1.1\r\nHost: a\r\nRange: " + ranges + "\r\n\r\n";

  Client refused(StartServer(serve, Budget(256 << 10)));
  refused.Send(request);
  ExpectTooLarge(refused, false);

  Client served(StartServer(serve, Budget(8 << 20)));
  served.Send(request);
  Answer a = served.Read();
  EXPECT_EQ(a.status_line, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(a.GetOr("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
  EXPECT_TRUE(a.complete);
}

// A chunk-size line whose buffer the spent budget cannot grow is refused as
// too large, as every request the budget cannot hold; one that passes the
// buffer's own bound stays malformed (400, shown by the server tests).
TEST(RequestMemory, AChunkLineTheBudgetCannotHoldIsTooLarge) {
  uint16_t port =
      StartServer([](ResponseWriter& w, const Request&) { w.Write("handled"); }, Budget(256 << 10));
  Client client(port);
  client.Send("POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;");
  std::thread sender([&] {
    const std::string piece(4096, 'e');
    // Far more than the budget; the server stops reading long before.
    for (int i = 0; i < 1024 && client.Send(piece); ++i) {
    }
  });
  ExpectTooLarge(client, false);
  sender.join();
}

}  // namespace
