// Raw bytes from a client, into the server's connection handling in-process
// over a socket pair: request lines, headers, target forms, bodies and
// pipelined requests, answered by the real dispatch, site icon and file
// handler over a small box. What comes back must be a run of well-framed
// responses.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "box/box_index.h"
#include "box/membox.h"
#include "check.h"
#include "favicon.h"
#include "http/dispatch.h"
#include "http/server.h"
#include "static_files.h"

namespace {

std::shared_ptr<BoxEntry> Dir(std::string name) {
  auto e = std::make_shared<BoxEntry>();
  e->stored_name = name;
  e->is_dir = true;
  e->stat_name = name.substr(name.rfind('\\') + 1);
  e->mtime = Time(std::chrono::seconds(1700000000));
  return e;
}

std::shared_ptr<BoxEntry> File(std::string name, const char* content) {
  auto e = std::make_shared<BoxEntry>();
  e->stored_name = std::move(name);
  e->dos_date = 0x4E89;
  e->dos_time = 0x5931;
  e->version_made_by = 0x0314;
  e->external_attrs = 0x81B60000;
  if (content) {
    e->content = std::make_shared<const std::string>(content);
    e->size = e->content->size();
  } else {
    e->size = 10;  // its bytes could not be read at start
  }
  return e;
}

// A root with the page, a file without extension, one whose content is
// missing, and a directory without index that gets listed.
std::shared_ptr<const Box> SmallBox() {
  auto box = std::make_shared<Box>();
  auto root = Dir("box");
  auto sub = Dir("box\\sub");
  auto page = File("box\\index.html", "<!doctype html><title>t</title><p>page</p>\n");
  auto notes = File("box\\notes", "plain words, sniffed as text\n");
  auto broken = File("box\\broken.js", nullptr);
  auto inner = File("box\\sub\\a b?&<x>.txt", "inner\n");
  root->children = {page, notes, broken, sub};
  sub->children = {inner};
  box->entries[""] = root;
  box->entries["index.html"] = page;
  box->entries["notes"] = notes;
  box->entries["broken.js"] = broken;
  box->entries["sub"] = sub;
  box->entries["sub/a b?&<x>.txt"] = inner;
  return box;
}

const Handler& Dispatcher() {
  static const Handler handler = [] {
    auto files = std::make_shared<const StaticFiles>(std::make_shared<MemBox>(SmallBox()));
    RouteTable routes;
    routes.Add("/", [files](ResponseWriter& w, const Request& r) { files->Serve(w, r); });
    routes.Add("/favicon.ico", Favicon);
    return MakeDispatcher(routes);
  }();
  return handler;
}

// The client's side: sends the input, closes its sending side, and reads
// everything the server answers until it closes.
std::string Converse(int fd, std::string_view input) {
  std::string out;
  size_t sent = 0;
  bool writing = true;
  if (input.empty()) shutdown(fd, SHUT_WR), writing = false;
  for (;;) {
    pollfd p{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    if (poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (writing && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) writing = false;
      if (sent == input.size() || !writing) {
        shutdown(fd, SHUT_WR);
        writing = false;
      }
    }
    if (p.revents & (POLLIN | POLLERR | POLLHUP)) {
      char buf[65536];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  close(fd);
  return out;
}

// One client thread for the whole run: a thread per input costs more than
// the input itself under the sanitizers.
class ClientThread {
 public:
  ClientThread() : thread_([this] { Loop(); }) {}

  // Hands the input over and comes back at once; Wait gives the answer.
  void Start(int fd, std::string_view input) {
    std::lock_guard<std::mutex> lock(mu_);
    fd_ = fd;
    input_ = input;
    busy_ = true;
    cv_.notify_all();
  }
  std::string Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !busy_; });
    return std::move(out_);
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return busy_; });
      int fd = fd_;
      std::string_view input = input_;
      lock.unlock();
      std::string out = Converse(fd, input);
      lock.lock();
      out_ = std::move(out);
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int fd_ = -1;
  std::string_view input_;
  std::string out_;
  bool busy_ = false;
  std::thread thread_;
};

bool StartsResponse(std::string_view s) {
  return s.substr(0, 9) == "HTTP/1.1 " || s.substr(0, 9) == "HTTP/1.0 ";
}

// Walks the responses: each has a status line and header lines of its own,
// and ends where its framing says, at the next response or the end. A HEAD
// answer carries a length without a body, so a response may also end right
// after its head.
void CheckResponses(std::string_view out) {
  while (!out.empty()) {
    CHECK(StartsResponse(out));
    size_t end = out.find("\r\n\r\n");
    CHECK(end != std::string_view::npos);
    std::string_view head = out.substr(0, end + 2);
    std::string_view rest = out.substr(end + 4);
    int status = std::atoi(std::string(head.substr(9, 3)).c_str());
    CHECK(status >= 100 && status <= 999);

    std::string_view length;
    bool chunked = false, closes = false;
    size_t line = head.find("\r\n") + 2;
    while (line < head.size()) {
      size_t eol = head.find("\r\n", line);
      std::string_view field = head.substr(line, eol - line);
      CHECK(field.find('\r') == std::string_view::npos &&
            field.find('\n') == std::string_view::npos);
      size_t colon = field.find(": ");
      CHECK(colon != std::string_view::npos && colon > 0);
      std::string_view name = field.substr(0, colon), value = field.substr(colon + 2);
      if (EqualsIgnoringCase(name, "Content-Length")) {
        CHECK(length.empty());
        length = value;
      }
      if (EqualsIgnoringCase(name, "Transfer-Encoding")) chunked = value == "chunked";
      if (EqualsIgnoringCase(name, "Connection")) closes = EqualsIgnoringCase(value, "close");
      line = eol + 2;
    }
    CHECK(!(chunked && !length.empty()));

    if (chunked) {
      for (;;) {
        size_t eol = rest.find("\r\n");
        CHECK(eol != std::string_view::npos);
        size_t n = std::stoul(std::string(rest.substr(0, eol)), nullptr, 16);
        rest.remove_prefix(eol + 2);
        CHECK(rest.size() >= n + 2 && rest.substr(n, 2) == "\r\n");
        rest.remove_prefix(n + 2);
        if (n == 0) break;
      }
    } else if (!length.empty()) {
      size_t n = std::stoul(std::string(length));
      bool with_body = rest.size() >= n && (rest.size() == n || StartsResponse(rest.substr(n)));
      bool without = rest.empty() || StartsResponse(rest);
      CHECK(with_body || without);
      if (with_body) rest.remove_prefix(n);
    } else if (!rest.empty() && !StartsResponse(rest)) {
      // Ended by closing the connection.
      CHECK(status != 304 && status != 204 && status >= 200);
      rest = {};
    }
    // Nothing follows an answer that says the connection closes.
    if (closes) CHECK(rest.empty());
    out = rest;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static ClientThread* client = new ClientThread;  // lives as long as the process
  client->Start(fds[1], input);
  ServeSocket(fds[0], Dispatcher());
  CheckResponses(client->Wait());
  return 0;
}
