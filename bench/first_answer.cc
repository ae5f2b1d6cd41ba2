// Times a launcher from exec to its first complete 200 answer for GET /.
//   first_answer LAUNCHER PAGE_BYTES RUNS
// Prints one line per start: microseconds from exec to the last byte of the
// answer, then the launcher's VmRSS and its peak so far, VmHWM, in kB at that
// moment. Port 8080 must be free; startup.sh and archive.sh run this in a
// network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// One GET / on a fresh connection; the number of bytes of a 200 answer, or
// -1 when nobody listens yet or the answer is not 200.
long GetRoot() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8080);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const char req[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n";
  if (write(fd, req, sizeof req - 1) != static_cast<ssize_t>(sizeof req - 1)) {
    close(fd);
    return -1;
  }
  static char buf[1 << 20];
  long total = 0;
  bool ok = false;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    if (total == 0) ok = n >= 12 && std::memcmp(buf, "HTTP/1.1 200", 12) == 0;
    total += n;
  }
  close(fd);
  return ok ? total : -1;
}

// A field of /proc/PID/status in kB, such as "VmRSS:".
long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      long kb = 0;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: first_answer LAUNCHER PAGE_BYTES RUNS\n");
    return 2;
  }
  const char* exe = argv[1];
  long page = std::atol(argv[2]);
  int runs = std::atoi(argv[3]);
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      // A browser stand-in that does nothing, so no real browser opens.
      char* env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("BROWSER=true"),
                     nullptr};
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execle(exe, exe, static_cast<char*>(nullptr), env);
      _exit(127);
    }
    long got;
    while ((got = GetRoot()) <= page) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        std::fprintf(stderr, "launcher ended before answering\n");
        return 1;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    long rss = StatusKb(pid, "VmRSS:");
    long peak = StatusKb(pid, "VmHWM:");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf("%lld %ld %ld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()),
                rss, peak);
    // Let the browser opener that the launcher started finish before the
    // next start.
    usleep(300 * 1000);
  }
  return 0;
}
