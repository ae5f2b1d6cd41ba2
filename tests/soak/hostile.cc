// Hostile clients against the real launcher, each kind on its own:
//
//   zorv_hostile chunked LAUNCHER MAX_PEAK_KB
//     4 connections each send a chunked request whose first chunk-size line
//     never ends (256 MiB of chunk extension). Each must be refused with 400
//     and Connection: close, and the launcher's peak resident memory must
//     stay under MAX_PEAK_KB (0: not checked, for sanitizer builds).
//   zorv_hostile idle LAUNCHER
//     With soft and hard open-file limits of 1,024, 1,100 connections each
//     complete GET / and then wait; all must be answered, and then a new
//     client must get the page.
//   zorv_hostile silent LAUNCHER
//     A connection that sends "GET / HTTP/1.1\r\n" and nothing more, and one
//     that sends nothing, must be closed unanswered within 70 s, while one
//     that completed a request and then waits as long stays open.
//
// Each prints what it measured. The launcher runs on port 8080, so this
// belongs in a private network namespace (unshare -n, lo up).
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "launcher_process.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace launcher_process;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A blocking client connection with reads that give up after a while.
class Conn {
 public:
  Conn() : socket_(ctx_) {}
  bool Connect() {
    boost::system::error_code ec;
    socket_.connect({asio::ip::address_v4::loopback(), kPort}, ec);
    return !ec;
  }
  bool Send(std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  // Reads whatever comes within `timeout`; false at the end of the
  // connection (or a reset), true when the time ran out first.
  bool ReadFor(std::chrono::milliseconds timeout, std::string& out) {
    auto until = Clock::now() + timeout;
    for (;;) {
      Got got = ReadSome(until, out);
      if (got != Got::kData) return got == Got::kTimeOut;
    }
  }
  // Reads one answer to GET / with a Content-Length body, for at most
  // `timeout`; its status line, or "" when none came whole.
  std::string ReadAnswer(std::chrono::milliseconds timeout, size_t* body_size = nullptr) {
    auto until = Clock::now() + timeout;
    std::string got;
    size_t end;
    while ((end = got.find("\r\n\r\n")) == std::string::npos) {
      if (ReadSome(until, got) != Got::kData) return "";
    }
    size_t length_at = got.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > end) return "";
    size_t length = std::stoul(got.substr(length_at + 16));
    while (got.size() < end + 4 + length) {
      if (ReadSome(until, got) != Got::kData) return "";
    }
    if (body_size) *body_size = length;
    return got.substr(0, got.find("\r\n"));
  }

 private:
  enum class Got { kData, kTimeOut, kEnd };

  // One read of what comes by `until` (what is there already, when the time
  // is up), appended to `out`.
  Got ReadSome(Clock::time_point until, std::string& out) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd p = {socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 0) return Got::kTimeOut;
    char buf[65536];
    boost::system::error_code ec;
    size_t n = socket_.read_some(asio::buffer(buf), ec);
    out.append(buf, n);
    return ec ? Got::kEnd : Got::kData;
  }

  asio::io_context ctx_;
  tcp::socket socket_;
};

int Chunked(Launcher& launcher, long max_peak_kb) {
  constexpr int kConnections = 4;
  constexpr size_t kExtension = size_t{256} << 20;
  const std::string piece(1 << 16, 'e');
  std::vector<std::string> answers(kConnections);
  std::vector<size_t> sent(kConnections, 0);
  std::vector<std::thread> clients;
  auto started = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    clients.emplace_back([&, i] {
      Conn c;
      if (!c.Connect()) return;
      c.Send("POST / HTTP/1.1\r\nHost: zorv\r\nTransfer-Encoding: chunked\r\n\r\n1;");
      std::thread reader([&] { c.ReadFor(std::chrono::seconds(60), answers[i]); });
      while (sent[i] < kExtension && c.Send(piece)) sent[i] += piece.size();
      reader.join();
    });
  }
  for (std::thread& t : clients) t.join();
  const double took = Seconds(Clock::now() - started);
  const long peak_kb = StatusField(launcher.pid(), "VmHWM");
  const long rss_kb = StatusField(launcher.pid(), "VmRSS");
  std::string after = Fetch("HEAD / HTTP/1.1\r\nHost: zorv\r\nConnection: close\r\n\r\n");

  bool ok = true;
  for (int i = 0; i < kConnections; ++i) {
    std::printf("connection %d: %zu MiB sent before the end; answer: %s\n", i, sent[i] >> 20,
                answers[i].substr(0, answers[i].find("\r\n")).c_str());
    if (answers[i].rfind("HTTP/1.1 400 Bad Request\r\n", 0) != 0 ||
        answers[i].find("\r\nConnection: close\r\n") == std::string::npos) {
      std::fprintf(stderr, "FAIL: connection %d was not refused with 400 and close\n", i);
      ok = false;
    }
  }
  std::printf("launcher: peak resident %ld kB (VmHWM), now %ld kB; %.1f s in all\n", peak_kb,
              rss_kb, took);
  if (max_peak_kb > 0 && peak_kb >= max_peak_kb) {
    std::fprintf(stderr, "FAIL: peak resident memory %ld kB, bound %ld kB\n", peak_kb, max_peak_kb);
    ok = false;
  }
  if (after.rfind("HTTP/1.1 200 OK\r\n", 0) != 0) {
    std::fprintf(stderr, "FAIL: the launcher no longer answers\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

int Idle(Launcher& launcher) {
  constexpr int kConnections = 1100;
  const std::string request = "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n";
  std::vector<std::unique_ptr<Conn>> idle;
  auto started = Clock::now();
  for (int i = 0; i < kConnections; ++i) {
    idle.push_back(std::make_unique<Conn>());
    Conn& c = *idle.back();
    if (!c.Connect() || !c.Send(request) ||
        c.ReadAnswer(std::chrono::seconds(20)) != "HTTP/1.1 200 OK") {
      std::fprintf(stderr, "FAIL: connection %d got no page within 20 s\n", i);
      return 1;
    }
  }
  const double filled = Seconds(Clock::now() - started);
  const long fds = OpenDescriptors(launcher.pid());
  const long threads = StatusField(launcher.pid(), "Threads");
  const long rss_kb = StatusField(launcher.pid(), "VmRSS");

  Conn fresh;
  auto asked = Clock::now();
  size_t body = 0;
  std::string status;
  if (fresh.Connect() && fresh.Send(request))
    status = fresh.ReadAnswer(std::chrono::seconds(20), &body);
  const double waited = Seconds(Clock::now() - asked);

  int closed = 0;
  for (auto& c : idle) {
    std::string ignored;
    closed += !c->ReadFor(std::chrono::milliseconds(0), ignored);
  }
  std::printf(
      "%d connections served and waiting in %.1f s; launcher: %ld descriptors, %ld "
      "threads, %ld kB resident\n",
      kConnections, filled, fds, threads, rss_kb);
  std::printf(
      "new client: %s with %zu bytes after %.3f s; %d waiting connections were closed "
      "to make room\n",
      status.c_str(), body, waited, closed);
  if (status != "HTTP/1.1 200 OK") {
    std::fprintf(stderr, "FAIL: the new client got no page within 20 s\n");
    return 1;
  }
  return 0;
}

int Silent(Launcher&) {
  Conn line, nothing, waiting;
  if (!line.Connect() || !nothing.Connect() || !waiting.Connect()) return 1;
  const std::string request = "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n";
  if (!waiting.Send(request) || waiting.ReadAnswer(std::chrono::seconds(20)) != "HTTP/1.1 200 OK")
    return 1;
  auto started = Clock::now();
  line.Send("GET / HTTP/1.1\r\n");

  bool ok = true;
  for (auto [conn, name] : {std::pair{&line, "request line alone"}, {&nothing, "nothing sent"}}) {
    std::string got;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        started + std::chrono::seconds(70) - Clock::now());
    bool still_open = conn->ReadFor(left, got);
    std::printf("%s: %s after %.1f s%s\n", name, still_open ? "still open" : "closed",
                Seconds(Clock::now() - started), got.empty() ? "" : ", with an answer");
    if (still_open || !got.empty()) ok = false;
  }
  std::this_thread::sleep_until(started + std::chrono::seconds(70));
  bool answered =
      waiting.Send(request) && waiting.ReadAnswer(std::chrono::seconds(20)) == "HTTP/1.1 200 OK";
  std::printf("a connection waiting 70 s between requests: %s\n",
              answered ? "still served" : "closed");
  if (!ok) std::fprintf(stderr, "FAIL: a silent connection was not closed in time\n");
  if (!answered) std::fprintf(stderr, "FAIL: a waiting connection was closed\n");
  return ok && answered ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s chunked|idle|silent LAUNCHER [MAX_PEAK_KB]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  signal(SIGPIPE, SIG_IGN);
  if (!RaiseFileLimit(4096)) {
    std::fprintf(stderr, "cannot raise this tool's open file limit\n");
    return 77;
  }
  Launcher launcher;
  if (!launcher.Start(argv[2], mode == "idle" ? 1024 : 0) || launcher.AwaitServing().empty()) {
    std::fprintf(stderr, "the launcher %s did not come up\n", argv[2]);
    return 1;
  }
  int result = 2;
  if (mode == "chunked") result = Chunked(launcher, argc > 3 ? std::atol(argv[3]) : 0);
  if (mode == "idle") result = Idle(launcher);
  if (mode == "silent") result = Silent(launcher);
  int status = launcher.Stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 2) {
    std::fprintf(stderr, "FAIL: the launcher ended with wait status %d, not exit status 2\n",
                 status);
    result = 1;
  }
  std::string err = launcher.Stderr();
  if (!err.empty()) std::printf("the launcher wrote on standard error:\n%s", err.c_str());
  std::puts(result == 0 ? "passed" : "FAILED");
  return result;
}
