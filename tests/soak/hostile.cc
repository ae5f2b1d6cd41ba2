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
//   zorv_hostile fields LAUNCHER MAX_PEAK_KB
//     50 connections each send a request header of 1 MiB made of tiny fields,
//     then 50 more each one of 1 MiB in 256 fields of 4 KiB asking for the
//     page; no answer is read. The launcher's resident memory must stay under
//     MAX_PEAK_KB meanwhile (0: not checked), and once they are all closed
//     come back under 128 MiB, and the page still be served.
//   zorv_hostile never-idle|churn|stalled LAUNCHER
//     With open-file limits of 1,024, 1,100 attacking connections: each
//     finishing GET /favicon.ico and sending the first byte of a next
//     request; or silent, reopened as they are closed; or asking for the page
//     and reading none of it. Then 20 fresh clients, one after another, must
//     each get the page within 30 s.
//   zorv_hostile never-slow LAUNCHER [DRAIN_SECONDS]
//     With open-file limits of 1,024, one connection that sends a small
//     request in two halves 0.9 s apart, the first half of the next riding on
//     the end of one, so that it is never 1 s into a request nor waiting
//     between requests; then 952 that ask for the page and take what has
//     come to their 4 KiB receive buffers once every DRAIN_SECONDS (default
//     50, inside the launcher's send time-out), reopened as they are closed.
//     Then 20 fresh clients, one after another, must each get the page
//     within 30 s. With DRAIN_SECONDS 0 they read nothing, and the send
//     time-out ends them all a minute in; the system cannot tell them so
//     while the answer's end waits behind what they left unread, so they are
//     not reopened.
//   zorv_hostile slow-header LAUNCHER LIMIT COUNT
//     With open-file limits of LIMIT, COUNT connections each send a valid
//     request a byte every 1.5 s (39 s a request, the next begun with the
//     last byte of one), reopened as they are closed. Then 20 fresh clients,
//     one after another, must each get the page within 30 s.
//   zorv_hostile readers LAUNCHER PAUSED_SECONDS
//     With the send buffers of the network namespace capped at 512 KiB and
//     open-file limits of 100, two readers ask for the page and take it
//     16 KiB at a time, one pausing 3 s after each, the other 5 s; once both
//     are reading, 40 slow-header connections crowd the limit. The readers
//     pause for PAUSED_SECONDS (0: to the end of the page), then read the
//     rest at once; each must get the whole page.
//   zorv_hostile readers-drainers LAUNCHER PAUSED_SECONDS
//     The readers as above, but the 40 connections beside them are drainers
//     (see drainers), and once they are in place 10 fresh clients, one after
//     another: each reader must get the whole page and at least 8 of the
//     fresh clients the page within 30 s.
//   zorv_hostile silent-flood LAUNCHER COUNT
//     With open-file limits of 1,024, COUNT connections (thousands, past
//     what the listen queue holds) that send nothing, reopened as they are
//     closed. Then 20 fresh clients, one after another, must each get the
//     page within 30 s; how many attackers the launcher closed a second is
//     printed.
//   zorv_hostile big-headers LAUNCHER COUNT MAX_PEAK_KB
//     With open-file limits of 20,000, COUNT connections each send a request
//     for the page whose header is about 1 MiB (16 fields of 61,000 bytes),
//     all at once, answers unread. The launcher's peak resident memory must
//     stay under MAX_PEAK_KB (0: not checked), it must live, and at least 18
//     of 20 fresh clients then get the page; how many requests were refused
//     with 431 is printed.
//   zorv_hostile redirects LAUNCHER COUNT TARGET_BYTES MAX_PEAK_KB
//     As big-headers, for COUNT requests whose target of about TARGET_BYTES,
//     "/a/../" and then '"' after '"', is redirected to its clean form, each
//     '"' written %22 in the Location and the page of the answer; 5 of 5
//     fresh clients must then get the page.
//   zorv_hostile drainers LAUNCHER LIMIT COUNT
//     With open-file limits of LIMIT, COUNT drainers, each asking for the
//     page 40 times in one write with a receive buffer of 2 KiB and taking
//     what has come every 1.5 s, reopened as they are closed. Then 20 fresh
//     clients, one after another; at least 18 must get the page within 30 s.
//   zorv_hostile slow-readers LAUNCHER
//     With open-file limits of 1,024, 1,100 connections each ask for the page
//     and take about 490 bytes of it a second, reopened as they are closed;
//     then 17 fresh clients, one after another. A report of how many got the
//     page within 5 s and within 30 s, failing on no count.
//   zorv_hostile diskbox LAUNCHER
//     LAUNCHER serves its box from a directory. With open-file limits of
//     1,024, 1,100 keep-alive clients ask for the page every half second or
//     so for 15 s; no answer may be 500.
//   zorv_hostile mixed LAUNCHER SECONDS CLIENTS MAX_AFTER_KB
//     CLIENTS keep-alive clients beside 300 hostile connections (headers of
//     1 MiB of tiny or of large fields, endless chunk lines, silent ones,
//     readers that take nothing), each held 2 s and opened anew, for
//     SECONDS; once every client is gone the launcher's resident memory must
//     come back under MAX_AFTER_KB (0: not checked).
//   zorv_hostile refused-sends LAUNCHER SHIM
//     The launcher runs with SHIM (refuse_sends.c) preloaded: past 100,000
//     bytes of a connection, its sends fail with EAGAIN while the socket is
//     called writable, as under TCP memory pressure. 4 clients ask for the
//     page and read all that comes; the launcher's CPU time over 10 s is
//     printed, a fresh client must get /favicon.ico, and each of the 4 must
//     be closed by the launcher within 75 s.
//
// Each prints what it measured. The launcher runs on port 8080, so this
// belongs in a private network namespace (unshare -n, lo up).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "launcher_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace launcher_process;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- Client connections, as plain descriptors ----

// Milliseconds from now until `t`, none when it has passed, for poll.
int MillisecondsUntil(Clock::time_point t) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

// Begins a connection to the launcher and returns at once: a non-blocking
// descriptor whose connect may still be under way, or -1. A `rcvbuf` other
// than 0 fixes the receive buffer and asks for small segments, so that an
// answer that is not read stops soon and holds little of the system's memory.
int StartDial(int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (rcvbuf != 0) {
    int segment = 536;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
  }
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// The outcome of a connect begun by StartDial: false when it failed.
bool ConnectSucceeded(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// A blocking connection to the launcher, made within `timeout`, or -1. The
// wait is ours: while the listen queue overflows, the system would retry
// the connect for two minutes. See StartDial for `rcvbuf`.
int Dial(int rcvbuf = 0, Clock::duration timeout = std::chrono::seconds(60)) {
  int fd = StartDial(rcvbuf);
  if (fd < 0) return -1;
  pollfd p = {fd, POLLOUT, 0};
  int flags = fcntl(fd, F_GETFL);
  if (poll(&p, 1, MillisecondsUntil(Clock::now() + timeout)) != 1 || !ConnectSucceeded(fd) ||
      flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The size of the answer that `bytes` begin with, its header and a body of
// Content-Length bytes; 0 while its header is not whole, or when it names no
// length.
size_t AnswerSize(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  size_t length_at = bytes.find("Content-Length: ");
  if (end == std::string_view::npos || length_at == std::string_view::npos || length_at > end)
    return 0;
  // The header's end stops the number.
  return end + 4 + std::strtoul(bytes.data() + length_at + 16, nullptr, 10);
}

// A blocking client connection with reads that give up after a while.
class Conn {
 public:
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() { Close(); }

  // See Dial.
  bool Connect(int rcvbuf = 0, Clock::duration timeout = std::chrono::seconds(60)) {
    Close();
    fd_ = Dial(rcvbuf, timeout);
    return fd_ >= 0;
  }
  bool connected() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pending_.clear();
  }
  bool Send(std::string_view bytes) { return fd_ >= 0 && SendAll(fd_, bytes); }
  // Reads whatever comes within `timeout`; false at the end of the
  // connection (or a reset), true when the time ran out first.
  bool ReadFor(std::chrono::milliseconds timeout, std::string& out) {
    auto until = Clock::now() + timeout;
    out += std::exchange(pending_, {});
    for (;;) {
      Got got = ReadSome(until, out);
      if (got != Got::kData) return got == Got::kTimeOut;
    }
  }
  // Reads until `n` more bytes have come, or by `until`; false at the end
  // of the connection.
  bool ReadUpTo(size_t n, Clock::time_point until, std::string& out) {
    const size_t goal = out.size() + n;
    out += std::exchange(pending_, {});
    while (out.size() < goal) {
      Got got = ReadSome(until, out, goal - out.size());
      if (got != Got::kData) return got == Got::kTimeOut;
    }
    return true;
  }
  // Reads one answer with a Content-Length body, for at most `timeout`; its
  // status line, or "" when none came whole. What follows it is kept for the
  // next answer.
  std::string ReadAnswer(Clock::duration timeout, size_t* body_size = nullptr) {
    auto until = Clock::now() + timeout;
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (ReadSome(until, pending_) != Got::kData) return "";
    }
    const size_t size = AnswerSize(pending_);
    if (size == 0) return "";
    while (pending_.size() < size) {
      if (ReadSome(until, pending_) != Got::kData) return "";
    }
    if (body_size) *body_size = size - pending_.find("\r\n\r\n") - 4;
    std::string status_line = pending_.substr(0, pending_.find("\r\n"));
    pending_.erase(0, size);
    return status_line;
  }

 private:
  enum class Got { kData, kTimeOut, kEnd };

  // One read of what comes by `until` (what is there already, when the time
  // is up), at most `most` bytes, appended to `out`.
  Got ReadSome(Clock::time_point until, std::string& out, size_t most = 65536) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, MillisecondsUntil(until)) == 0) return Got::kTimeOut;
    char buf[65536];
    ssize_t n = recv(fd_, buf, std::min(most, sizeof buf), 0);
    if (n <= 0) return Got::kEnd;
    out.append(buf, static_cast<size_t>(n));
    return Got::kData;
  }

  int fd_ = -1;
  std::string pending_;  // read beyond the last answer
};

// The status code of a status line, or 0 for none.
int StatusOf(const std::string& status_line) {
  return status_line.size() > 9 ? std::atoi(status_line.c_str() + 9) : 0;
}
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

// Resident memory, kB.
long Resident(const Launcher& launcher) { return StatusField(launcher.pid(), "VmRSS"); }

// Waits, for at most `limit`, until the launcher's resident memory is under
// `kb`; how long that took, or a negative time when it never was.
double SecondsUntilResidentUnder(const Launcher& launcher, long kb, Clock::duration limit) {
  auto start = Clock::now();
  while (Resident(launcher) >= kb) {
    if (Clock::now() - start > limit) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Seconds(Clock::now() - start);
}

bool PageServed() {
  std::string got = Fetch("GET / HTTP/1.1\r\nHost: zorv\r\nConnection: close\r\n\r\n");
  return got.starts_with("HTTP/1.1 200 OK\r\n");
}

// A request header of about 1 MiB: tiny fields, or 256 fields of 4 KiB.
std::string BigHeader(bool tiny) {
  std::string out = "GET / HTTP/1.1\r\nHost: zorv\r\n";
  if (tiny) {
    while (out.size() < (1 << 20) - 8) out += "a:b\r\n";
  } else {
    for (int i = 0; i < 255; ++i)
      out += "X-" + std::to_string(1000 + i) + ": " + std::string(4080, 'v') + "\r\n";
  }
  return out + "\r\n";
}

int Fields(Launcher& launcher, long max_peak_kb) {
  constexpr int kEach = 50;
  constexpr long kAfterKb = 128 << 10;
  std::vector<int> fds;
  for (bool tiny : {true, false}) {
    const std::string header = BigHeader(tiny);
    for (int i = 0; i < kEach; ++i) {
      int fd = Dial(4096);
      if (fd < 0 || !SendAll(fd, header)) {
        std::fprintf(stderr, "FAIL: could not send request %d\n", i);
        return 1;
      }
      fds.push_back(fd);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long in_flight_kb = Resident(launcher);
  for (int fd : fds) close(fd);
  const double back = SecondsUntilResidentUnder(launcher, kAfterKb, std::chrono::seconds(20));
  const bool served = PageServed();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long settled_kb = Resident(launcher);
  const long peak_kb = StatusField(launcher.pid(), "VmHWM");

  std::printf(
      "%d requests of 1 MiB of tiny fields and %d of 256 fields, answers unread: launcher "
      "%ld kB resident, peak %ld kB\n",
      kEach, kEach, in_flight_kb, peak_kb);
  if (back >= 0)
    std::printf("all closed: under %ld kB resident after %.1f s, %ld kB 3 s later\n", kAfterKb,
                back, settled_kb);
  else
    std::printf("all closed: still %ld kB resident after 20 s\n", Resident(launcher));
  bool ok = true;
  if (max_peak_kb > 0 && peak_kb >= max_peak_kb) {
    std::fprintf(stderr, "FAIL: peak resident memory %ld kB, bound %ld kB\n", peak_kb, max_peak_kb);
    ok = false;
  }
  if (max_peak_kb > 0 && back < 0) {
    std::fprintf(stderr, "FAIL: memory not given back\n");
    ok = false;
  }
  if (!served) {
    std::fprintf(stderr, "FAIL: the page is no longer served\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

// Connections that an attacker keeps open, all driven from one thread of
// its own with non-blocking sockets, so that thousands cost one thread and
// none holds the others up while the launcher's listen queue is full.
class Attack {
 public:
  // Each connection reads all of its answers as they come.
  static constexpr long kAll = -1;

  struct Kind {
    std::string opening;            // sent on each new connection as fast as it is taken
    std::vector<std::string> drip;  // then one of these each `every`, over and over
    Clock::duration every{};
    int rcvbuf = 0;       // see StartDial
    bool reopen = false;  // opened anew when the launcher closes it
    long reads = kAll;    // bytes of its answers each reads at a time, once each `read_every`
    Clock::duration read_every = std::chrono::seconds(1);
    Clock::duration open_every{};  // between the first openings; none: all at once
  };

  Attack(Kind kind, int count) : kind_(std::move(kind)), slots_(static_cast<size_t>(count)) {}
  Attack(const Attack&) = delete;
  Attack& operator=(const Attack&) = delete;
  ~Attack() {
    Stop();
    for (Slot& s : slots_) {
      if (s.fd >= 0) close(s.fd);
    }
  }

  // Begins to open them all, then keeps them up from a thread of its own.
  // Their first drips are spread over one `every`, never later, so that no
  // connection waits longer than that between its bytes. False when
  // descriptors ran out.
  bool Start() {
    const auto now = Clock::now();
    const long count = static_cast<long>(slots_.size());
    for (long i = 0; i < count; ++i) {
      Slot& s = slots_[static_cast<size_t>(i)];
      // Left for Run to open when its time comes.
      if (i > 0 && kind_.open_every > Clock::duration::zero()) {
        s.reopen_at = now + kind_.open_every * i;
        continue;
      }
      if (!Open(s, now, kind_.every * (i + 1) / count)) return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Stops driving them; they stay open as they are.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Connections the launcher closed (or reset) once they were made, as
  // far as they can tell: one closed with an answer still queued for it is
  // seen closed only once it has read that answer.
  long closed() const { return closed_; }
  // Openings sent whole, and connections lost before theirs was.
  long sent() const { return sent_; }
  long cut() const { return cut_; }

  // Once stopped: how many connections' first answers begin with each
  // status, by their first bytes; 0 counts those with no answer by `wait`.
  std::map<int, long> FirstStatuses(Clock::duration wait) const {
    std::vector<pollfd> left;
    for (const Slot& s : slots_) {
      if (s.fd >= 0) left.push_back({s.fd, POLLIN, 0});
    }
    std::map<int, long> statuses;
    const auto until = Clock::now() + wait;
    while (!left.empty() && poll(left.data(), left.size(), MillisecondsUntil(until)) > 0) {
      std::erase_if(left, [&](const pollfd& p) {
        if (p.revents == 0) return false;
        char first[32];
        ssize_t n = recv(p.fd, first, sizeof first, 0);
        ++statuses[n > 0 ? StatusOf(std::string(first, static_cast<size_t>(n))) : 0];
        return true;
      });
    }
    if (!left.empty()) statuses[0] += static_cast<long>(left.size());
    return statuses;
  }

 private:
  struct Slot {
    int fd = -1;
    bool connecting = false;
    bool done = false;  // lost and not reopened; if made, kept for what came on it
    size_t sent = 0;    // of the opening
    size_t step = 0;    // the next drip, and how much of it is sent
    size_t step_sent = 0;
    Clock::time_point next_drip, next_read, reopen_at;
  };

  bool Open(Slot& s, Clock::time_point now, Clock::duration first_drip) {
    s = Slot{};
    s.fd = StartDial(kind_.rcvbuf);
    s.connecting = true;
    s.next_drip = now + first_drip;
    s.next_read = now;
    // Descriptors or ports short for a moment: tried again soon.
    s.reopen_at = now + std::chrono::milliseconds(100);
    return s.fd >= 0;
  }

  bool OpeningSent(const Slot& s) const { return s.sent == kind_.opening.size(); }

  short Events(const Slot& s, Clock::time_point now) const {
    if (s.connecting) return POLLOUT;
    short events = POLLRDHUP;
    if (!OpeningSent(s)) events |= POLLOUT;
    if (kind_.reads == kAll || (kind_.reads > 0 && now >= s.next_read)) events |= POLLIN;
    return events;
  }

  // The launcher closed the connection, or it could not be made.
  void Lost(Slot& s, Clock::time_point now, bool made) {
    ++(made ? closed_ : cut_);
    if (made && !OpeningSent(s)) ++cut_;
    if (made && !kind_.reopen) {
      s.done = true;
      return;
    }
    close(s.fd);
    s.fd = -1;
    s.done = !kind_.reopen;
    s.reopen_at = made ? now : now + std::chrono::milliseconds(100);
  }

  void Serve(Slot& s, short revents, Clock::time_point now) {
    if (s.connecting) {
      if (revents == 0) return;
      if (!ConnectSucceeded(s.fd)) return Lost(s, now, false);
      s.connecting = false;
    }
    if (revents & (POLLHUP | POLLERR | POLLRDHUP)) return Lost(s, now, true);
    if ((revents & POLLOUT) && !OpeningSent(s)) {
      std::string_view rest = std::string_view(kind_.opening).substr(s.sent);
      ssize_t n = send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) return Lost(s, now, true);
      s.sent += static_cast<size_t>(std::max<ssize_t>(n, 0));
      if (OpeningSent(s)) ++sent_;
    }
    if (revents & POLLIN) {
      char sink[65536];
      size_t want = kind_.reads == kAll ? sizeof sink : static_cast<size_t>(kind_.reads);
      ssize_t n = recv(s.fd, sink, std::min(want, sizeof sink), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return Lost(s, now, true);
      s.next_read = now + kind_.read_every;
    }
  }

  void Drip(Slot& s, Clock::time_point now) {
    if (kind_.drip.empty() || s.connecting || !OpeningSent(s) || now < s.next_drip) return;
    std::string_view rest = std::string_view(kind_.drip[s.step]).substr(s.step_sent);
    ssize_t n = send(s.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) return Lost(s, now, true);
    s.step_sent += static_cast<size_t>(std::max<ssize_t>(n, 0));
    if (s.step_sent < kind_.drip[s.step].size()) return;
    s.step = (s.step + 1) % kind_.drip.size();
    s.step_sent = 0;
    s.next_drip += kind_.every;
    // Behind by more than a step: no burst to catch up.
    if (s.next_drip < now) s.next_drip = now + kind_.every;
  }

  void Run() {
    std::vector<pollfd> polled(slots_.size());
    while (!stop_) {
      auto now = Clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        if (s.fd < 0 && !s.done && now >= s.reopen_at) Open(s, now, kind_.every);
        bool live = s.fd >= 0 && !s.done;
        polled[i] = {live ? s.fd : -1, live ? Events(s, now) : short{0}, 0};
      }
      if (poll(polled.data(), polled.size(), 20) < 0) continue;
      now = Clock::now();
      for (size_t i = 0; i < slots_.size(); ++i) {
        if (polled[i].fd < 0) continue;
        Serve(slots_[i], polled[i].revents, now);
        if (slots_[i].fd >= 0 && !slots_[i].done) Drip(slots_[i], now);
      }
    }
  }

  const Kind kind_;
  std::vector<Slot> slots_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> closed_{0}, sent_{0}, cut_{0};
};

// How long a fresh client may wait for the page before it counts as not
// served: a hang deadline, not a measure.
constexpr auto kFreshDeadline = std::chrono::seconds(30);
const std::string kPageRequest = "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n";

struct FreshClient {
  bool served;
  double waited;  // until the page, or until it gave up
};

// Fresh clients, one after another, each asking for the page once.
std::vector<FreshClient> ProbeFresh(int count) {
  std::vector<FreshClient> clients;
  for (int i = 0; i < count; ++i) {
    const auto asked = Clock::now();
    Conn c;
    std::string status;
    if (c.Connect(0, kFreshDeadline) && c.Send(kPageRequest))
      status = c.ReadAnswer(asked + kFreshDeadline - Clock::now());
    clients.push_back({status == "HTTP/1.1 200 OK", Seconds(Clock::now() - asked)});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return clients;
}

long Served(const std::vector<FreshClient>& clients) {
  return std::count_if(clients.begin(), clients.end(),
                       [](const FreshClient& c) { return c.served; });
}

long ServedWithin(const std::vector<FreshClient>& clients, double seconds) {
  return std::count_if(clients.begin(), clients.end(),
                       [&](const FreshClient& c) { return c.served && c.waited <= seconds; });
}

// Prints how the fresh clients fared; true when every one got the page.
bool ReportFresh(std::vector<FreshClient> clients) {
  const long served = Served(clients);
  const long quick = ServedWithin(clients, 5);
  std::sort(clients.begin(), clients.end(),
            [](const FreshClient& a, const FreshClient& b) { return a.waited < b.waited; });
  std::printf(
      "fresh clients: %ld of %zu got the page within 30 s, %ld within 5 s; wait median %.3f s, "
      "max %.3f s (one without the page counts until it gave up)\n",
      served, clients.size(), quick, clients[clients.size() / 2].waited, clients.back().waited);
  return served == static_cast<long>(clients.size());
}

// An attack that holds the launcher's connections while fresh clients ask
// for the page: waves of attackers, each in place before the next.
struct Siege {
  struct Wave {
    Attack::Kind kind;
    int count;
  };
  std::vector<Wave> waves;
  int fresh = 20;
  int needed = 20;  // fresh clients that must get the page; 0: a report only
};

// A valid request sent a byte every 1.5 s, over and over, so that each
// takes 39 s, well inside the launcher's 60 s for a header. The byte that
// completes one goes out with the first of the next, so the connection
// never waits between requests.
Attack::Kind SlowRequests() {
  const std::string request = "HEAD / HTTP/1.1\r\nHost:z\r\n\r\n";
  Attack::Kind kind{request.substr(0, 1), {}, std::chrono::milliseconds(1500), 0, true};
  for (size_t i = 1; i < request.size(); ++i) kind.drip.push_back(request.substr(i, 1));
  kind.drip.back() += request.front();
  return kind;
}

// A small request sent in two halves 0.9 s apart, over and over, the first
// half of the next riding on the end of one: never 1 s into a request,
// never waiting between requests, its answers read as they come.
Attack::Kind NeverSlow() {
  const std::string request = "GET /favicon.ico HTTP/1.1\r\nHost: zorv\r\n\r\n";
  const size_t half = request.size() / 2;
  return {request.substr(0, half),
          {request.substr(half) + request.substr(0, half)},
          std::chrono::milliseconds(900),
          0,
          true};
}

// The page asked for 40 times in one write, then taken as a tiny receive
// buffer lets it come, a little every 1.5 s: never still for 2 s, yet so
// slow that the answers would hold the connection for hours.
Attack::Kind Drainers() {
  std::string asks;
  for (int i = 0; i < 40; ++i) asks += kPageRequest;
  return {asks, {}, {}, 2048, true, 65536, std::chrono::milliseconds(1500)};
}

// The attack of a lockout mode; `count` is the mode's own argument, where
// it has one.
Siege SiegeFor(const std::string& mode, long count) {
  const Attack::Kind silent{"", {}, {}, 0, true};
  if (mode == "slow-header") return {{{SlowRequests(), static_cast<int>(count)}}};
  // Far more than the listen queue holds, so most of them wait on the
  // system's retries of their connects.
  if (mode == "silent-flood") return {{{silent, static_cast<int>(count)}}};
  const std::string favicon = "GET /favicon.ico HTTP/1.1\r\nHost: zorv\r\n\r\n";
  if (mode == "never-idle")
    return {
        {{{favicon + "G", {favicon.substr(1) + "G"}, std::chrono::seconds(50), 0, true}, 1100}}};
  if (mode == "stalled") return {{{{kPageRequest + kPageRequest, {}, {}, 4096, false, 0}, 1100}}};
  // One connection that is never slow nor idle, then answers drained every
  // `count` seconds (0: never), renewed as they are closed, to fill the 953
  // places a limit of 1,024 leaves.
  if (mode == "never-slow") {
    const Attack::Kind stalled{
        kPageRequest, {}, {}, 4096, true, count > 0 ? 65536 : 0, std::chrono::seconds(count)};
    return {{{NeverSlow(), 1}, {stalled, 952}}};
  }
  if (mode == "drainers") return {{{Drainers(), static_cast<int>(count)}}, 20, 18};
  // Readers as slow as a poor mobile link, but steady: a report of how
  // fresh clients fare beside them, not a test.
  if (mode == "slow-readers") return {{{{kPageRequest, {}, {}, 4096, true, 490}, 1100}}, 17, 0};
  return {{{silent, 1100}}};  // churn
}

int Lockout(Launcher& launcher, const std::string& mode, const Siege& siege) {
  std::vector<std::unique_ptr<Attack>> attacks;
  int attackers = 0;
  const auto started = Clock::now();
  for (const Siege::Wave& wave : siege.waves) {
    if (!attacks.empty()) std::this_thread::sleep_for(std::chrono::seconds(1));
    attacks.push_back(std::make_unique<Attack>(wave.kind, wave.count));
    attackers += wave.count;
    if (!attacks.back()->Start()) {
      std::fprintf(stderr, "FAIL: could not open the attacking connections\n");
      return 1;
    }
  }
  // Long enough for the attackers to be in place, and for those that stand
  // still to count as standing still.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::vector<FreshClient> fresh = ProbeFresh(siege.fresh);
  long closed = 0;
  for (const auto& attack : attacks) closed += attack->closed();
  const double took = Seconds(Clock::now() - started);
  const long fds = OpenDescriptors(launcher.pid());
  const long threads = StatusField(launcher.pid(), "Threads");
  std::printf(
      "%s: %d attacking connections, %ld of them seen closed by the launcher in %.0f s (%.1f a "
      "second); launcher: %ld descriptors, %ld threads\n",
      mode.c_str(), attackers, closed, took, closed / took, fds, threads);
  ReportFresh(fresh);
  if (Served(fresh) < siege.needed) {
    std::fprintf(stderr, "FAIL: fewer than %d of %d fresh clients got the page within 30 s\n",
                 siege.needed, siege.fresh);
    return 1;
  }
  return 0;
}

// Caps what a socket may queue for sending at 512 KiB in this network
// namespace, the launcher's too: a client that pauses then holds the
// launcher's answer still within seconds, as on a slow link, instead of
// letting the system take megabytes off its hands. False when it cannot.
bool CapSendBuffers() {
  const char* path = "/proc/sys/net/ipv4/tcp_wmem";
  {
    std::ofstream out(path);
    out << "4096 16384 524288\n";
  }
  return ReadFile(path) == "4096\t16384\t524288\n";
}

struct ReaderOutcome {
  size_t received = 0;  // bytes, the answer's header included
  size_t whole = 0;     // the answer's size, once its header is known
  bool served = false;  // a 200 with its whole body
  double seconds = 0;
};

// An honest client on a slow link: it asks for the page and takes it 16 KiB
// at a time, pausing `pause` after each until `pauses_end`, then the rest at
// once. `reading` counts it once its answer has begun.
ReaderOutcome ReadPaused(Clock::duration pause, Clock::time_point pauses_end,
                         std::atomic<int>& reading) {
  constexpr size_t kStep = 16 << 10;
  // No byte for this long (twice the launcher's send time-out), or this
  // long in all, and the reader gives up.
  constexpr auto kStall = std::chrono::seconds(120);
  const auto started = Clock::now();
  const auto give_up = started + std::chrono::minutes(30);
  ReaderOutcome out;
  std::string got;
  Conn c;
  auto whole = [&] { return out.whole != 0 && got.size() >= out.whole; };
  if (c.Connect() && c.Send(kPageRequest)) {
    for (bool open = true; open && !whole();) {
      const size_t before = got.size();
      open = c.ReadUpTo(kStep, std::min(Clock::now() + kStall, give_up), got);
      if (got.size() == before) break;
      if (before == 0) ++reading;
      out.whole = AnswerSize(got);
      if (!whole() && Clock::now() < pauses_end) std::this_thread::sleep_for(pause);
    }
  }
  out.received = got.size();
  out.served = got.starts_with("HTTP/1.1 200 OK\r\n") && whole();
  out.seconds = Seconds(Clock::now() - started);
  return out;
}

// Connections that crowd the limit beside the readers, and the fresh
// clients that come once they are in place.
struct Crowd {
  const char* name;
  Attack::Kind kind;
  int fresh = 0;
  int needed = 0;  // of the fresh clients, those that must get the page
};

int Readers(long paused_seconds, const Crowd& crowd) {
  constexpr int kAttackers = 40;
  constexpr int kPauses[] = {3, 5};
  const auto pauses_end = paused_seconds > 0 ? Clock::now() + std::chrono::seconds(paused_seconds)
                                             : Clock::time_point::max();
  std::atomic<int> reading{0};
  std::vector<ReaderOutcome> outcomes(std::size(kPauses));
  std::vector<std::thread> readers;
  for (size_t i = 0; i < std::size(kPauses); ++i) {
    readers.emplace_back([&, i] {
      outcomes[i] = ReadPaused(std::chrono::seconds(kPauses[i]), pauses_end, reading);
    });
  }
  for (int i = 0; i < 300 && reading < static_cast<int>(std::size(kPauses)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Attack attack(crowd.kind, kAttackers);
  const bool attacked = attack.Start();
  std::vector<FreshClient> fresh;
  if (crowd.fresh > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    fresh = ProbeFresh(crowd.fresh);
  }
  for (std::thread& t : readers) t.join();
  attack.Stop();

  bool ok = true;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const ReaderOutcome& r = outcomes[i];
    std::printf("reader pausing %d s after each 16 KiB: %zu of %zu bytes, %s, in %.1f s\n",
                kPauses[i], r.received, r.whole, r.served ? "whole" : "CUT", r.seconds);
    if (!r.served) {
      std::fprintf(stderr, "FAIL: the reader pausing %d s did not get the whole page\n",
                   kPauses[i]);
      ok = false;
    }
  }
  std::printf("%d %s beside them: %ld closed by the launcher\n", kAttackers, crowd.name,
              attack.closed());
  if (!fresh.empty()) ReportFresh(fresh);
  if (Served(fresh) < crowd.needed) {
    std::fprintf(stderr, "FAIL: fewer than %d of %d fresh clients got the page within 30 s\n",
                 crowd.needed, crowd.fresh);
    ok = false;
  }
  if (!attacked) {
    std::fprintf(stderr, "FAIL: could not open the attacking connections\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

// A request for the page whose header is about 1 MiB in 16 fields of
// 61,000 bytes: each field, and the whole, within what the launcher takes.
std::string WideHeader() {
  std::string out = "GET / HTTP/1.1\r\nHost: zorv\r\n";
  for (int i = 10; i < 26; ++i)
    out += "X-Wide-" + std::to_string(i) + ": " + std::string(61000, 'w') + "\r\n";
  return out + "\r\n";
}

// Whether the system leaves room for the launcher's threads, one for each
// of `connections`, among its process ids, and for their mappings: a stack,
// its guard and a read buffer large enough to be mapped on its own.
bool RoomForConnections(long connections) {
  const long pid_max = std::atol(ReadFile("/proc/sys/kernel/pid_max").c_str());
  const long max_maps = std::atol(ReadFile("/proc/sys/vm/max_map_count").c_str());
  // "0.50 0.40 0.30 3/1234 5678": the system's threads follow the slash.
  const std::string load = ReadFile("/proc/loadavg");
  const long threads = std::atol(load.c_str() + load.find('/') + 1);
  return pid_max - threads > connections + 1000 && max_maps > 3 * connections + 1000;
}

// The same large request sent on many connections, at once or a little
// apart, answers unread, and what follows it: fresh clients, of whom some
// must get the page.
struct Flood {
  std::string request;
  const char* what;  // the request's large part, for the report
  int fresh;
  int needed;
  Clock::duration apart{};  // between connections; none: all at once
};

// A request whose target, of about `target_bytes`, cleans to one that is
// redirected to, each '"' of which the Location and the page carry as %22.
// The connections come a little apart, 50 MB a second, so that the launcher
// reads each request whole before the next: all at once, their halves
// would spend the shared request budget, and most be refused before any
// answer is made.
Flood Redirects(size_t target_bytes) {
  const std::string target = "/a/../" + std::string(target_bytes - 10, '"');
  return {"GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n", "targets that redirect", 5, 5,
          std::chrono::microseconds(target_bytes / 50)};
}

int Flooded(Launcher& launcher, const Flood& flood, int count, long max_peak_kb) {
  Attack::Kind kind{flood.request, {}, {}, 4096, false, 0};
  kind.open_every = flood.apart;
  Attack attack(kind, count);
  const auto started = Clock::now();
  if (!attack.Start()) {
    std::fprintf(stderr, "FAIL: could not open the connections\n");
    return 1;
  }
  // Resident memory sampled while the headers are sent, and for a second
  // after, while the last of them are read.
  long in_flight_kb = 0;
  double sending = -1;  // until every header was sent, or cut off
  auto last_sample = Clock::now() + std::chrono::seconds(180);
  while (Clock::now() < last_sample) {
    in_flight_kb = std::max(in_flight_kb, Resident(launcher));
    if (sending < 0 && attack.sent() + attack.cut() >= count) {
      sending = Seconds(Clock::now() - started);
      last_sample = Clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  attack.Stop();
  std::map<int, long> statuses = attack.FirstStatuses(std::chrono::seconds(10));
  const long peak_kb = StatusField(launcher.pid(), "VmHWM");
  std::vector<FreshClient> fresh = ProbeFresh(flood.fresh);
  const bool alive = launcher.Running();

  std::printf(
      "%d requests of %zu-byte %s, answers unread: %ld sent whole, %ld cut off while "
      "sending, in %.1f s (-1: not all within 180 s)\n",
      count, flood.request.size(), flood.what, attack.sent(), attack.cut(), sending);
  std::printf("refused with 431: %ld; first answers by status:",
              statuses.count(431) ? statuses.at(431) : 0);
  for (auto [status, n] : statuses) std::printf(" %d: %ld;", status, n);
  std::printf(" (0: closed unanswered, or nothing within 10 s)\n");
  std::printf(
      "launcher: resident at most %ld kB while they were in flight, peak %ld kB (VmHWM); %s\n",
      in_flight_kb, peak_kb, alive ? "alive" : "DEAD");
  ReportFresh(fresh);
  bool ok = true;
  if (max_peak_kb > 0 && peak_kb >= max_peak_kb) {
    std::fprintf(stderr, "FAIL: peak resident memory %ld kB, bound %ld kB\n", peak_kb, max_peak_kb);
    ok = false;
  }
  if (Served(fresh) < flood.needed) {
    std::fprintf(stderr, "FAIL: fewer than %d of %d fresh clients got the page\n", flood.needed,
                 flood.fresh);
    ok = false;
  }
  if (!alive) {
    std::fprintf(stderr, "FAIL: the launcher died\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

// Holds threads back until all have been made, so that those made first do
// not take the machine from the making of the rest; then gives them all the
// same deadline.
class StartGate {
 public:
  Clock::time_point Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    open_cv_.wait(lock, [&] { return open_; });
    return until_;
  }
  void Open(Clock::duration run_for) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      until_ = Clock::now() + run_for;
      open_ = true;
    }
    open_cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable open_cv_;
  bool open_ = false;
  Clock::time_point until_;
};

int DiskBox(Launcher& launcher) {
  constexpr int kClients = 1100;
  StartGate gate;
  std::mutex mu;
  std::map<int, long> statuses;  // 0: the connection ended without an answer
  std::atomic<int> served_clients{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      const Clock::time_point until = gate.Wait();
      std::map<int, long> mine;
      Conn c;
      while (Clock::now() < until) {
        if (!c.connected() && !c.Connect()) continue;
        int status = c.Send("GET / HTTP/1.1\r\nHost: zorv\r\n\r\n")
                         ? StatusOf(c.ReadAnswer(until + std::chrono::seconds(20) - Clock::now()))
                         : 0;
        ++mine[status];
        if (status == 0) c.Close();
        // Keep-alive clients, as a browser's are: idle most of the time.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
      if (mine.count(200)) ++served_clients;
      std::lock_guard<std::mutex> lock(mu);
      for (auto [status, n] : mine) statuses[status] += n;
    });
  }
  gate.Open(std::chrono::seconds(15));
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const long fds_during = OpenDescriptors(launcher.pid());
  for (std::thread& t : clients) t.join();
  std::printf(
      "%d keep-alive clients for 15 s at an open-file limit of 1,024 (launcher: %ld "
      "descriptors); %d of them served at least once; answers:",
      kClients, fds_during, served_clients.load());
  for (auto [status, n] : statuses) std::printf(" %d: %ld;", status, n);
  std::printf(" (0: connection closed or no answer)\n");
  if (statuses.count(500)) {
    std::fprintf(stderr, "FAIL: %ld answers were 500\n", statuses[500]);
    return 1;
  }
  if (!statuses.count(200)) {
    std::fprintf(stderr, "FAIL: no page was served\n");
    return 1;
  }
  return 0;
}

int Mixed(Launcher& launcher, int seconds, int clients_wanted, long max_after_kb) {
  constexpr int kHostile = 300;
  const long start_kb = Resident(launcher);
  StartGate gate;
  std::atomic<long> answers{0}, hostile_opened{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients_wanted; ++i) {
    threads.emplace_back([&, i] {
      const Clock::time_point until = gate.Wait();
      const std::string request = i % 4 == 0 ? "GET /favicon.ico HTTP/1.1\r\nHost: zorv\r\n\r\n"
                                             : "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n";
      Conn c;
      while (Clock::now() < until) {
        if (!c.connected() && !c.Connect()) continue;
        if (c.Send(request) &&
            !c.ReadAnswer(until + std::chrono::seconds(20) - Clock::now()).empty()) {
          ++answers;
          continue;
        }
        c.Close();
      }
    });
  }
  const std::string tiny_fields = BigHeader(true);
  const std::string big_fields = BigHeader(false);
  const std::string endless_chunk =
      "POST / HTTP/1.1\r\nHost: zorv\r\nTransfer-Encoding: chunked\r\n\r\n1;" +
      std::string(1 << 20, 'e');
  const std::string pages_unread =
      "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: zorv\r\n\r\n";
  // What each kind of hostile connection sends before it holds still for
  // 2 s; the empty one sends nothing at all.
  const std::string* const kinds[] = {&tiny_fields, &big_fields, &endless_chunk, nullptr,
                                      &pages_unread};
  for (int i = 0; i < kHostile; ++i) {
    threads.emplace_back([&, i] {
      const Clock::time_point until = gate.Wait();
      for (int round = 0; Clock::now() < until; ++round) {
        const std::string* sent = kinds[(i + round) % std::size(kinds)];
        int fd = Dial(sent == &endless_chunk || sent == nullptr ? 0 : 4096);
        if (fd < 0) continue;
        ++hostile_opened;
        if (sent) SendAll(fd, *sent);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        close(fd);
      }
    });
  }
  gate.Open(std::chrono::seconds(seconds));
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  long peak_kb = 0;
  while (Clock::now() < until) {
    peak_kb = std::max(peak_kb, Resident(launcher));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (std::thread& t : threads) t.join();
  const auto left = Clock::now();
  std::vector<long> after_kb;  // when the last client left, 2 s and 6 s later
  for (int s : {0, 2, 6}) {
    std::this_thread::sleep_until(left + std::chrono::seconds(s));
    after_kb.push_back(Resident(launcher));
  }
  const long hwm_kb = StatusField(launcher.pid(), "VmHWM");
  const double back =
      max_after_kb > 0 ? SecondsUntilResidentUnder(launcher, max_after_kb, std::chrono::seconds(30))
                       : 0;
  const bool served = PageServed();
  std::printf(
      "%d s: %d keep-alive clients (%ld answers) beside %d hostile ones (%ld opened); launcher "
      "resident at start %ld kB, peak %ld kB (VmHWM); when the last client left %ld kB, 2 s "
      "later %ld kB, 6 s later %ld kB\n",
      seconds, clients_wanted, answers.load(), kHostile, hostile_opened.load(), start_kb,
      std::max(peak_kb, hwm_kb), after_kb[0], after_kb[1], after_kb[2]);
  bool ok = served;
  if (!served) std::fprintf(stderr, "FAIL: the page is no longer served\n");
  if (back < 0) {
    std::fprintf(stderr, "FAIL: resident memory still %ld kB 30 s after, bound %ld kB\n",
                 Resident(launcher), max_after_kb);
    ok = false;
  }
  return ok ? 0 : 1;
}

// CPU time the process has used, user and system, in seconds.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // After the name in parentheses: state, then 10 fields, then utime and stime.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;
  long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The launcher runs with refuse_sends preloaded: past 100,000 bytes of a
// connection, its sends fail while the socket is called writable.
int RefusedSends(Launcher& launcher) {
  constexpr int kReaders = 4;
  constexpr auto kBound = std::chrono::seconds(75), kGiveUp = std::chrono::seconds(90);
  const auto started = Clock::now();
  std::vector<double> closed_after(kReaders, -1);  // -1: still open when we gave up
  std::vector<size_t> received(kReaders, 0);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      Conn c;
      std::string got;
      if (!c.Connect() || !c.Send(kPageRequest)) return;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(started + kGiveUp - Clock::now());
      if (!c.ReadFor(left, got)) closed_after[i] = Seconds(Clock::now() - started);
      received[i] = got.size();
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpu_before = CpuSeconds(launcher.pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu = CpuSeconds(launcher.pid()) - cpu_before;

  // A small answer, whole before any refusal.
  Conn fresh;
  const auto asked = Clock::now();
  std::string status;
  if (fresh.Connect(0, kFreshDeadline) &&
      fresh.Send("GET /favicon.ico HTTP/1.1\r\nHost: zorv\r\n\r\n"))
    status = fresh.ReadAnswer(kFreshDeadline);
  const double waited = Seconds(Clock::now() - asked);
  for (std::thread& t : readers) t.join();

  std::printf(
      "%d readers of the page, sends refused past 100,000 bytes: launcher CPU %.2f s "
      "in 10 s\n",
      kReaders, cpu);
  bool ok = true;
  for (int i = 0; i < kReaders; ++i) {
    if (closed_after[i] >= 0)
      std::printf("reader %d: %zu bytes, closed by the launcher after %.1f s\n", i, received[i],
                  closed_after[i]);
    else
      std::printf("reader %d: %zu bytes, still open after %.0f s\n", i, received[i],
                  Seconds(kGiveUp));
    if (closed_after[i] < 0 || closed_after[i] > Seconds(kBound)) {
      std::fprintf(stderr, "FAIL: reader %d was not closed within %.0f s\n", i, Seconds(kBound));
      ok = false;
    }
  }
  std::printf("fresh client asking for /favicon.ico: %s after %.3f s\n",
              status.empty() ? "no answer" : status.c_str(), waited);
  if (status != "HTTP/1.1 200 OK") {
    std::fprintf(stderr, "FAIL: the fresh client was not served\n");
    ok = false;
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s chunked|idle|silent|fields|never-idle|churn|stalled|never-slow|"
                 "diskbox|mixed|slow-header|readers|readers-drainers|silent-flood|big-headers|"
                 "redirects|drainers|slow-readers|refused-sends LAUNCHER [ARGS]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  auto arg = [&](int i, long fallback) { return argc > i ? std::atol(argv[i]) : fallback; };
  signal(SIGPIPE, SIG_IGN);
  const bool siege = mode == "never-idle" || mode == "churn" || mode == "stalled" ||
                     mode == "never-slow" || mode == "slow-header" || mode == "silent-flood" ||
                     mode == "drainers" || mode == "slow-readers";
  const bool flood = mode == "big-headers" || mode == "redirects";
  // The attacking connections, for the modes that are told how many.
  long attackers = arg(3, 0);
  if (mode == "slow-header") attackers = arg(4, 1100);
  if (mode == "drainers") attackers = arg(4, 1000);
  if (mode == "never-slow") attackers = arg(3, 50);
  const bool many = siege || mode == "diskbox" || mode == "mixed";
  rlim_t tool_files = many ? 16384 : 4096;
  if (mode == "silent-flood" || flood) tool_files = std::max<rlim_t>(tool_files, attackers + 1024);
  if (!RaiseFileLimit(tool_files)) {
    std::fprintf(stderr, "cannot raise this tool's open file limit\n");
    return 77;
  }
  const bool limited = mode == "idle" || mode == "never-idle" || mode == "churn" ||
                       mode == "stalled" || mode == "never-slow" || mode == "diskbox" ||
                       mode == "silent-flood" || mode == "slow-readers";
  rlim_t launcher_files = limited ? 1024 : 0;
  if (mode == "slow-header" || mode == "drainers")
    launcher_files = static_cast<rlim_t>(arg(3, 1024));
  if (mode == "readers" || mode == "readers-drainers") launcher_files = 100;
  if (flood) launcher_files = 20000;
  if (flood && !RoomForConnections(attackers)) {
    std::fprintf(stderr, "the system has no room for %ld more threads and their mappings\n",
                 attackers);
    return 77;
  }
  // Before the launcher starts, so that its sockets are made under the cap.
  if ((mode == "readers" || mode == "readers-drainers") && !CapSendBuffers()) {
    std::fprintf(stderr, "cannot cap the send buffers of this network namespace\n");
    return 77;
  }
  std::vector<std::string> launcher_env;
  if (mode == "refused-sends") {
    std::error_code ec;
    const std::filesystem::path shim = std::filesystem::canonical(argc > 3 ? argv[3] : "", ec);
    if (ec) {
      std::fprintf(stderr, "refused-sends needs the path of the refuse_sends library\n");
      return 2;
    }
    launcher_env.push_back("LD_PRELOAD=" + shim.string());
  }
  Launcher launcher;
  if (!launcher.Start(argv[2], launcher_files, launcher_env) || launcher.AwaitServing().empty()) {
    std::fprintf(stderr, "the launcher %s did not come up\n", argv[2]);
    return 1;
  }
  int result = 2;
  if (mode == "chunked") result = Chunked(launcher, arg(3, 0));
  if (mode == "idle") result = Idle(launcher);
  if (mode == "silent") result = Silent(launcher);
  if (mode == "fields") result = Fields(launcher, arg(3, 0));
  if (siege) result = Lockout(launcher, mode, SiegeFor(mode, attackers));
  if (mode == "readers") result = Readers(arg(3, 0), {"slow-header connections", SlowRequests()});
  if (mode == "readers-drainers") result = Readers(arg(3, 0), {"drainers", Drainers(), 10, 8});
  if (mode == "big-headers")
    result = Flooded(launcher, {WideHeader(), "headers", 20, 18}, static_cast<int>(attackers),
                     arg(4, 0));
  if (mode == "redirects")
    result = Flooded(launcher, Redirects(static_cast<size_t>(std::max(arg(4, 1000000), 16L))),
                     static_cast<int>(attackers), arg(5, 0));
  if (mode == "diskbox") result = DiskBox(launcher);
  if (mode == "mixed")
    result =
        Mixed(launcher, static_cast<int>(arg(3, 20)), static_cast<int>(arg(4, 1000)), arg(5, 0));
  if (mode == "refused-sends") result = RefusedSends(launcher);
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
