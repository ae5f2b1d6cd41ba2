// A bounded soak of the real launcher: many keep-alive clients at once, each
// sending a mix of page, HEAD, range, conditional, site icon and not-found
// requests one after another for a fixed time. Every answer must be complete
// and byte for byte what the launcher should send; afterwards the launcher
// must still answer, its connection threads must be gone and its memory back
// near where it started.
//
//   zorv_soak LAUNCHER PAGE SECONDS CLIENTS MAX_GROWTH_KB
//
// Runs the launcher on port 8080, so it belongs in a private network
// namespace (unshare -n, lo up). MAX_GROWTH_KB 0 skips the memory check, for
// sanitizer builds whose allocators hold on to freed memory by design.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/text.h"
#include "favicon.h"
#include "launcher_process.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace launcher_process;

// What every client compares against.
struct Facts {
  // Bytes read from the PAGE argument; main rejects anything under 100,000 bytes, so every range
  // offset below has room and `mix % size` never divides by zero.
  std::string page;
  std::string icon;
  // Copied verbatim from the launcher's first HEAD answer, so If-Modified-Since and If-Range
  // requests echo exactly the string it sends.
  std::string last_modified;
  // Clients look at it only before starting a request, so an answer already in flight at the
  // deadline is still read and checked in full.
  Clock::time_point deadline;
};

// The first few failures, and how many there were.
class Failures {
 public:
  // Counts every failure but keeps the text of only the first 20; the mutex is needed because the
  // four runner threads report concurrently.
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (++count_ <= 20) first_.push_back(std::move(what));
  }
  int count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return count_;
  }
  void Print() const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& f : first_) std::fprintf(stderr, "FAIL: %s\n", f.c_str());
    if (count_ > 20) std::fprintf(stderr, "... and %d more failures\n", count_ - 20);
  }

 private:
  mutable std::mutex mu_;
  int count_ = 0;
  std::vector<std::string> first_;
};

// Each client picks its kind as (id + seq) % kKinds, so kKinds must stay last and kKindNames must
// list the names in this same order.
enum Kind {
  kGetPage,
  kHeadPage,
  kRange,
  kSuffixRange,
  kMultiRange,
  kIfRange,
  kNotModified,
  kNoneMatch,
  kIcon,
  kHeadIcon,
  kMissing,
  kKinds,
};

const char* const kKindNames[kKinds] = {"GET /",
                                        "HEAD /",
                                        "range",
                                        "suffix range",
                                        "multiple ranges",
                                        "If-Range",
                                        "If-Modified-Since",
                                        "If-None-Match",
                                        "site icon",
                                        "HEAD site icon",
                                        "not found"};

// MakePlan only builds spans of length 1 or more; Range below would wrap on a zero length.
struct ByteSpan {
  size_t start = 0, length = 0;
};

// One request and what its answer must be.
struct Plan {
  Kind kind = kGetPage;
  std::string request;
  int status = 200;
  bool head = false;
  std::string_view body;   // the whole body expected (not for multipart)
  std::string owned_body;  // backing for `body` when it is no slice of a fact
  size_t length = 0;       // the Content-Length expected; HEAD: of the GET body
  std::vector<std::pair<std::string, std::string>> headers;  // expected exactly
  std::vector<std::string> absent;                           // must not be sent
  std::vector<ByteSpan> parts;                               // multipart ranges
};

// The HTTP form with an inclusive last byte: {start 5, length 10} gives "5-14".
std::string Range(const ByteSpan& s) {
  return std::to_string(s.start) + "-" + std::to_string(s.start + s.length - 1);
}

// Deterministic in client and seq, so a failing request can be rebuilt from the client and request
// numbers that Fail reports.
Plan MakePlan(Kind kind, const Facts& f, uint64_t client, uint64_t seq) {
  Plan p;
  p.kind = kind;
  const size_t size = f.page.size();
  const std::string host = "Host: soak\r\n";
  const std::string page_type = "text/html; charset=utf-8";
  // Spread ranges over the whole page, differently for every request.
  const uint64_t mix = client * 104729 + seq * 7919;
  ByteSpan span{static_cast<size_t>(mix % size), 1 + static_cast<size_t>(mix % 65536)};
  // Start is below size, so at least one byte remains and the span ends no later than the last
  // byte.
  span.length = std::min(span.length, size - span.start);

  switch (kind) {
    case kGetPage:
    case kHeadPage:
      // HEAD expects the same headers and Content-Length as GET; CheckHead then reads no body for
      // it.
      p.head = kind == kHeadPage;
      p.request = std::string(p.head ? "HEAD" : "GET") + " / HTTP/1.1\r\n" + host + "\r\n";
      p.body = f.page;
      p.length = size;
      p.headers = {{"Content-Type", page_type},
                   {"Accept-Ranges", "bytes"},
                   {"Last-Modified", f.last_modified}};
      break;
    case kRange:
    case kIfRange:
      // If-Range carries the current Last-Modified, so the range still applies and the answer is
      // the same 206 as a plain range.
      p.request = "GET / HTTP/1.1\r\n" + host + "Range: bytes=" + Range(span) + "\r\n";
      if (kind == kIfRange) p.request += "If-Range: " + f.last_modified + "\r\n";
      p.request += "\r\n";
      p.status = 206;
      // A view into the page held by Facts, which main keeps alive until every client has
      // finished.
      p.body = std::string_view(f.page).substr(span.start, span.length);
      p.length = span.length;
      p.headers = {{"Content-Type", page_type},
                   {"Content-Range", "bytes " + Range(span) + "/" + std::to_string(size)}};
      break;
    case kSuffixRange:
      // The suffix form keeps the length but moves the start so the range ends at the last byte:
      // size 150000 and length 36608 give start 113392 and "bytes 113392-149999/150000".
      span.start = size - span.length;
      p.request =
          "GET / HTTP/1.1\r\n" + host + "Range: bytes=-" + std::to_string(span.length) + "\r\n\r\n";
      p.status = 206;
      p.body = std::string_view(f.page).substr(span.start);
      p.length = span.length;
      p.headers = {{"Content-Range", "bytes " + Range(span) + "/" + std::to_string(size)}};
      break;
    case kMultiRange:
      // The first ten bytes plus the mixed span, which may overlap them; body stays empty because
      // the whole multipart body is collected and checked by CheckMultipart, and its length is
      // taken from the answer.
      p.parts = {{0, 10}, span};
      p.request = "GET / HTTP/1.1\r\n" + host + "Range: bytes=0-9, " + Range(span) + "\r\n\r\n";
      p.status = 206;
      break;
    case kNotModified:
    case kNoneMatch:
      p.request = "GET / HTTP/1.1\r\n" + host +
                  (kind == kNotModified ? "If-Modified-Since: " + f.last_modified
                                        : std::string("If-None-Match: *")) +
                  "\r\n\r\n";
      // A 304 carries no body, so Content-Length, Content-Type and Transfer-Encoding must all be
      // absent; CheckHead returns before looking for a length.
      p.status = 304;
      p.headers = {{"Last-Modified", f.last_modified}};
      p.absent = {"Content-Length", "Content-Type", "Transfer-Encoding"};
      break;
    case kIcon:
    case kHeadIcon:
      p.head = kind == kHeadIcon;
      // On odd requests the icon request also carries a range and a condition, yet the same full
      // 200 answer is expected.
      p.request =
          std::string(p.head ? "HEAD" : "GET") + " /favicon.ico HTTP/1.1\r\n" + host +
          // Conditions and ranges do not apply to the icon.
          (seq % 2 ? "Range: bytes=0-9\r\nIf-Modified-Since: " + f.last_modified + "\r\n" : "") +
          "\r\n";
      p.body = f.icon;
      p.length = f.icon.size();
      // A fixed caching policy, and neither validators nor range support may be advertised for the
      // icon.
      p.headers = {{"Content-Type", "image/x-icon"}, {"Cache-Control", "public, max-age=7776000"}};
      p.absent = {"Last-Modified", "Accept-Ranges"};
      break;
    case kMissing:
      // A distinct path for every client and request, so no answer can depend on an earlier one.
      p.request = "GET /missing/" + std::to_string(client) + "/" + std::to_string(seq) +
                  " HTTP/1.1\r\n" + host + "\r\n";
      p.status = 404;
      p.owned_body = "404 page not found\n";
      p.length = p.owned_body.size();
      p.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                   {"X-Content-Type-Options", "nosniff"}};
      break;
    case kKinds: break;
  }
  // Only the 404 case fills owned_body; every other kind keeps its view of a fact.
  if (!p.owned_body.empty()) p.body = p.owned_body;
  return p;
}

// Header fields in arrival order; Get returns the first one whose name matches without regard to
// case, or nullptr.
struct Head {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string* Get(std::string_view name) const {
    for (const auto& [n, v] : fields)
      if (EqualsIgnoringCase(n, name)) return &v;
    return nullptr;
  }
};

// Requires "HTTP/1.1 " and takes the status from the next three characters; stops at the blank
// line, so a body that follows is ignored; false on a line without a colon or CRLF.
bool ParseHead(std::string_view text, Head& h) {
  if (text.substr(0, 9) != "HTTP/1.1 " || text.size() < 12) return false;
  h.status = std::atoi(std::string(text.substr(9, 3)).c_str());
  size_t at = text.find("\r\n") + 2;
  while (at < text.size()) {
    size_t eol = text.find("\r\n", at);
    if (eol == std::string_view::npos) return false;
    // The blank line ends the head.
    if (eol == at) break;
    std::string_view line = text.substr(at, eol - at);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Leading spaces of a value are dropped but trailing ones kept, so expected values must match
    // up to the end of the line.
    h.fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    at = eol + 2;
  }
  return true;
}

// The parts of a multipart/byteranges body, checked against the page.
std::string CheckMultipart(std::string_view body, std::string_view boundary,
                           const std::vector<ByteSpan>& parts, const std::string& page) {
  // Walks the body part by part: a delimiter (CRLF-prefixed after the first part), headers that
  // must contain the exact Content-Range and Content-Type lines in any order, the page bytes, then
  // the closing delimiter; returns "" or a short reason.
  const std::string size = std::to_string(page.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string open = (i == 0 ? "--" : "\r\n--") + std::string(boundary) + "\r\n";
    if (body.substr(0, open.size()) != open) return "part " + std::to_string(i) + " delimiter";
    body.remove_prefix(open.size());
    size_t end = body.find("\r\n\r\n");
    if (end == std::string_view::npos) return "part headers unterminated";
    // Keeps the last header's CRLF, so the searches for whole lines ending in "\r\n" also match
    // the final header.
    std::string_view fields = body.substr(0, end + 2);
    std::string range = "Content-Range: bytes " + Range(parts[i]) + "/" + size + "\r\n";
    if (fields.find(range) == std::string_view::npos) return "part Content-Range";
    if (fields.find("Content-Type: text/html; charset=utf-8\r\n") == std::string_view::npos)
      return "part Content-Type";
    // Skips the blank line that separates the part's headers from its bytes.
    body.remove_prefix(end + 4);
    if (body.substr(0, parts[i].length) !=
        std::string_view(page).substr(parts[i].start, parts[i].length))
      return "part bytes";
    body.remove_prefix(parts[i].length);
  }
  std::string close = "\r\n--" + std::string(boundary) + "--";
  if (body.substr(0, close.size()) != close) return "closing delimiter";
  body.remove_prefix(close.size());
  // Only one optional CRLF may follow the closing delimiter.
  if (!body.empty() && body != "\r\n") return "bytes after the closing delimiter";
  return "";
}

// Shared by all clients across the runner threads, so every counter is atomic; bytes counts
// everything read, heads included.
struct Counters {
  std::array<std::atomic<uint64_t>, kKinds> done{};
  std::atomic<uint64_t> bytes{0};
};

// One keep-alive client: sends a request, reads its answer whole while
// checking it, and goes on with the next until the deadline.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // Holds references to objects owned by main, which outlive the io_context loop.
  Client(asio::io_context& ctx, const Facts& facts, Failures& failures, Counters& counters,
         uint64_t id)
      : socket_(ctx), facts_(facts), failures_(failures), counters_(counters), id_(id) {}

  // Must be owned by a shared_ptr: each pending handler captures `self`, and that chain is the
  // client's only owner once main's temporary is dropped.
  void Start() {
    auto self = shared_from_this();
    tcp::endpoint to(asio::ip::address_v4::loopback(), kPort);
    socket_.async_connect(to, [self](const boost::system::error_code& ec) {
      if (ec) return self->Fail("connect: " + ec.message());
      self->Next();
    });
  }

 private:
  // Schedules no further work, so the client's chain ends and the client is destroyed; each client
  // reports at most one failure.
  void Fail(const std::string& what) {
    failures_.Add("client " + std::to_string(id_) + ", request " + std::to_string(seq_) + " (" +
                  kKindNames[plan_.kind] + "): " + what);
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  // Resets all per-answer state before sending, because the same members serve every request on
  // the connection.
  void Next() {
    if (Clock::now() >= facts_.deadline) {
      boost::system::error_code ignored;
      socket_.shutdown(tcp::socket::shutdown_both, ignored);
      socket_.close(ignored);
      return;
    }
    // Kinds rotate: client 3 sends a suffix range first, then multiple ranges, and repeats every
    // kind each 11 requests.
    plan_ = MakePlan(static_cast<Kind>((id_ + seq_) % kKinds), facts_, id_, seq_);
    head_.clear();
    collected_.clear();
    in_head_ = true;
    body_len_ = body_got_ = 0;
    auto self = shared_from_this();
    // plan_.request must stay unchanged until the write completes; plan_ is replaced only after
    // the whole answer is read.
    asio::async_write(socket_, asio::buffer(plan_.request),
                      [self](const boost::system::error_code& ec, size_t) {
                        if (ec) return self->Fail("write: " + ec.message());
                        self->Read();
                      });
  }

  // Only one operation is outstanding per client at any time, so its members are never touched by
  // two runner threads at once.
  void Read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buf_),
                            [self](const boost::system::error_code& ec, size_t n) {
                              if (ec) return self->Fail("read: " + ec.message());
                              self->counters_.bytes += n;
                              self->Feed(std::string_view(self->buf_.data(), n));
                            });
  }

  // Takes what arrived; reads on, or finishes the answer and moves on.
  void Feed(std::string_view data) {
    // The head may arrive over several reads; bytes after it in the same read belong to the body.
    if (in_head_) {
      size_t old = head_.size();
      head_.append(data);
      // The search starts 3 bytes before the new data so a terminator split across reads is still
      // found.
      size_t end = head_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
      if (end == std::string::npos) {
        // Rejects an answer whose head passes 16 KiB without a blank line.
        if (head_.size() > 16384) return Fail("header block never ends");
        return Read();
      }
      // Drops the head bytes from this read: with old 100 and the terminator at 98, the head ends
      // at 102, so 2 bytes of data are head.
      data.remove_prefix(end + 4 - old);
      head_.resize(end + 4);
      in_head_ = false;
      std::string err = CheckHead();
      if (!err.empty()) return Fail(err + "\n" + head_);
    }
    // Never takes more than the announced body; whatever is left over would have to be a next
    // answer, which is never requested yet.
    size_t take = std::min(data.size(), body_len_ - body_got_);
    if (plan_.parts.empty()) {
      const char* want = plan_.body.data() + body_got_;
      // Compares in place against the expected slice, so a mismatch is reported at its absolute
      // offset in the body.
      auto diff = std::mismatch(data.begin(), data.begin() + take, want);
      if (diff.first != data.begin() + take)
        return Fail("body differs at byte " + std::to_string(body_got_ + (diff.second - want)));
    } else {
      // Multipart bodies are collected whole and checked only at the end.
      collected_.append(data.substr(0, take));
    }
    body_got_ += take;
    data.remove_prefix(take);
    if (body_got_ < body_len_) return Read();
    // The client sends one request at a time, so any extra byte means the launcher sent more than
    // one answer's worth.
    if (!data.empty()) return Fail("bytes after the end of the answer");
    if (!plan_.parts.empty()) {
      std::string err = CheckMultipart(collected_, boundary_, plan_.parts, facts_.page);
      if (!err.empty()) return Fail("multipart body: " + err);
    }
    // Counted only after every check has passed.
    ++counters_.done[plan_.kind];
    ++seq_;
    Next();
  }

  // Status and headers; sets how many body bytes follow.
  std::string CheckHead() {
    Head h;
    if (!ParseHead(head_, h)) return "malformed answer head";
    if (h.status != plan_.status) return "status " + std::to_string(h.status);
    for (const auto& [name, value] : plan_.headers) {
      const std::string* got = h.Get(name);
      if (!got || *got != value) return name + " is " + (got ? *got : "missing");
    }
    for (const std::string& name : plan_.absent) {
      if (h.Get(name)) return name + " sent";
    }
    // Every client keeps its connection open for its whole run, so a closing answer fails the
    // test.
    if (const std::string* c = h.Get("Connection"); c && EqualsIgnoringCase(*c, "close"))
      return "the server closes the connection";
    if (!h.Get("Date")) return "no Date";
    if (h.Get("Transfer-Encoding")) return "chunked answer";
    const std::string* cl = h.Get("Content-Length");
    if (plan_.status == 304) return "";
    if (!cl) return "no Content-Length";
    size_t length = std::strtoull(cl->c_str(), nullptr, 10);
    if (!plan_.parts.empty()) {
      const std::string* type = h.Get("Content-Type");
      const std::string prefix = "multipart/byteranges; boundary=";
      if (!type || type->rfind(prefix, 0) != 0) return "Content-Type of a multipart answer";
      boundary_ = type->substr(prefix.size());
      // For multipart the announced length is adopted, so the comparison below always passes; the
      // real check is CheckMultipart on the collected body.
      plan_.length = length;
    }
    if (length != plan_.length) return "Content-Length " + *cl;
    // HEAD answers announce the GET length but carry no body.
    body_len_ = plan_.head ? 0 : length;
    return "";
  }

  tcp::socket socket_;
  const Facts& facts_;
  Failures& failures_;
  Counters& counters_;
  const uint64_t id_;
  uint64_t seq_ = 0;
  Plan plan_;
  // Read into a fixed 16 KiB buffer; Feed consumes it before the next read is issued.
  std::array<char, 16384> buf_;
  std::string head_;
  bool in_head_ = true;
  size_t body_len_ = 0, body_got_ = 0;
  std::string collected_;
  std::string boundary_;
};

}  // namespace

// Exits 2 on bad usage, 77 when the descriptor limit cannot be raised, 1 on a setup failure or a
// failed soak, and 0 when it passes.
int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s LAUNCHER PAGE SECONDS CLIENTS MAX_GROWTH_KB\n", argv[0]);
    return 2;
  }
  const char* launcher_path = argv[1];
  const int seconds = std::atoi(argv[3]);
  const int clients = std::atoi(argv[4]);
  const long max_growth_kb = std::atol(argv[5]);
  // A write on a connection the launcher has closed then returns an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  Facts facts;
  facts.page = ReadFile(argv[2]);
  facts.icon = FaviconImage();
  // Range offsets of up to 65536 and the fixed ranges assume a large page.
  if (facts.page.size() < 100000) {
    std::fprintf(stderr, "the page %s is missing or too small\n", argv[2]);
    return 1;
  }
  // Two descriptors per client plus 256 spare: 1000 clients ask for 2256.
  if (!RaiseFileLimit(static_cast<rlim_t>(clients) * 2 + 256)) {
    std::fprintf(stderr, "cannot raise the open file limit for %d clients\n", clients);
    return 77;
  }

  Launcher launcher;
  if (!launcher.Start(launcher_path)) {
    std::fprintf(stderr, "cannot start %s\n", launcher_path);
    return 1;
  }
  const pid_t pid = launcher.pid();
  auto stop = [&] { return launcher.Stop(); };

  // Up once HEAD / comes back, which gives Last-Modified.
  std::string first = launcher.AwaitServing();
  Head head;
  if (!ParseHead(first, head) || !head.Get("Last-Modified")) {
    std::fprintf(stderr, "the launcher did not come up; it answered:\n%s\n", first.c_str());
    stop();
    return 1;
  }
  facts.last_modified = *head.Get("Last-Modified");
  // Baselines taken once the launcher is serving but before any load.
  const long idle_rss = StatusField(pid, "VmRSS");
  const long idle_threads = StatusField(pid, "Threads");

  Failures failures;
  Counters counters;
  const auto started = Clock::now();
  facts.deadline = started + std::chrono::seconds(seconds);
  long peak_rss = idle_rss, peak_threads = idle_threads;
  {
    asio::io_context ctx;
    // Every client queues its connect before the runners start, and all four runners share the one
    // io_context.
    for (int i = 0; i < clients; ++i)
      std::make_shared<Client>(ctx, facts, failures, counters, i)->Start();
    std::vector<std::thread> runners;
    for (int i = 0; i < 4; ++i) runners.emplace_back([&ctx] { ctx.run(); });
    // The context stops once every client chain has ended; meanwhile the launcher's memory and
    // threads are sampled every 250 ms.
    while (!ctx.stopped()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      peak_rss = std::max(peak_rss, StatusField(pid, "VmRSS"));
      peak_threads = std::max(peak_threads, StatusField(pid, "Threads"));
    }
    for (std::thread& t : runners) t.join();
  }
  const double ran = std::chrono::duration<double>(Clock::now() - started).count();

  // Every connection thread ends once its client has gone.
  long threads = -1;
  // Allows up to 300 × 50 ms = 15 s for connection threads to exit.
  for (int i = 0; i < 300; ++i) {
    threads = StatusField(pid, "Threads");
    if (threads <= idle_threads) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const long after_rss = StatusField(pid, "VmRSS");
  // A fresh connection that asks the server to close, so Fetch reads until end of file.
  std::string last = Fetch("GET /favicon.ico HTTP/1.1\r\nHost: soak\r\nConnection: close\r\n\r\n");

  uint64_t total = 0;
  std::printf("%d clients for %.1f s:\n", clients, ran);
  for (int k = 0; k < kKinds; ++k) {
    std::printf("  %-18s %10llu\n", kKindNames[k],
                static_cast<unsigned long long>(counters.done[k].load()));
    total += counters.done[k];
  }
  std::printf("  %-18s %10llu (%.0f per second, %.1f MB/s read)\n", "all",
              static_cast<unsigned long long>(total), total / ran, counters.bytes / ran / 1e6);
  std::printf(
      "launcher: VmRSS idle %ld kB, peak %ld kB, after %ld kB; threads idle %ld, peak %ld, after "
      "%ld\n",
      idle_rss, peak_rss, after_rss, idle_threads, peak_threads, threads);

  bool ok = failures.count() == 0;
  failures.Print();
  for (int k = 0; k < kKinds; ++k) {
    if (counters.done[k] == 0) {
      std::fprintf(stderr, "FAIL: no %s request completed\n", kKindNames[k]);
      ok = false;
    }
  }
  // At least half the clients must have had threads at the same time: 200 clients with 3 idle
  // threads need a peak of 103.
  if (peak_threads < idle_threads + clients / 2) {
    std::fprintf(stderr, "FAIL: the clients were never served at once (peak %ld threads)\n",
                 peak_threads);
    ok = false;
  }
  if (threads > idle_threads) {
    std::fprintf(stderr, "FAIL: %ld connection threads outlived their clients\n",
                 threads - idle_threads);
    ok = false;
  }
  // A limit of 0 skips this check.
  if (max_growth_kb > 0 && after_rss - idle_rss > max_growth_kb) {
    std::fprintf(stderr, "FAIL: resident memory grew by %ld kB and stayed (limit %ld kB)\n",
                 after_rss - idle_rss, max_growth_kb);
    ok = false;
  }
  // The answer must be a 200 whose last bytes are exactly the icon.
  if (last.rfind("HTTP/1.1 200 ", 0) != 0 || last.size() < facts.icon.size() ||
      last.compare(last.size() - facts.icon.size(), facts.icon.size(), facts.icon) != 0) {
    std::fprintf(stderr, "FAIL: the launcher no longer answers after the soak\n");
    ok = false;
  }
  // After SIGINT the launcher is expected to exit normally with status 2.
  int status = stop();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 2) {
    std::fprintf(stderr, "FAIL: the launcher ended with wait status %d, not exit status 2\n",
                 status);
    ok = false;
  }
  // Nothing in the soak is worth a diagnostic line from the server.
  std::string err = launcher.Stderr();
  // Any line containing "http:" or "ERROR" fails the run, even when every answer was right.
  if (err.find("http:") != std::string::npos || err.find("ERROR") != std::string::npos) {
    std::fprintf(stderr, "FAIL: the launcher reported:\n%s\n", err.c_str());
    ok = false;
  }
  std::puts(ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}
