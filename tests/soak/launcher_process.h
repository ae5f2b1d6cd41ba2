// The real launcher as a child process on port 8080, and what the tools that
// drive it need to watch it: its memory and threads, one-off requests, and
// what it wrote on standard error. They run in a private network namespace
// (unshare -n, lo up), so the port is theirs.
#ifndef ZORV_TESTS_SOAK_LAUNCHER_PROCESS_H_
#define ZORV_TESTS_SOAK_LAUNCHER_PROCESS_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace launcher_process {

constexpr uint16_t kPort = 8080;

// A field of /proc/PID/status, such as VmRSS or VmHWM (kB) or Threads.
inline long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// How many descriptors the process holds open.
inline long OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  return static_cast<long>(std::distance(fds, std::filesystem::directory_iterator()));
}

// One request on a fresh blocking connection; the whole raw answer.
inline std::string Fetch(const std::string& request) {
  boost::asio::io_context ctx;
  boost::asio::ip::tcp::socket s(ctx);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::address_v4::loopback(), kPort}, ec);
  if (ec) return "";
  boost::asio::write(s, boost::asio::buffer(request), ec);
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    size_t n = s.read_some(boost::asio::buffer(buf), ec);
    out.append(buf.data(), n);
    if (ec) break;
  }
  return out;
}

inline std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// At least `want` descriptors for this process (root may raise the hard
// limit too).
inline bool RaiseFileLimit(rlim_t want) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return false;
  if (lim.rlim_cur >= want) return true;
  lim.rlim_cur = std::max(want, std::min(lim.rlim_max, want * 2));
  if (lim.rlim_max < lim.rlim_cur) lim.rlim_max = lim.rlim_cur;
  if (setrlimit(RLIMIT_NOFILE, &lim) == 0) return true;
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur >= want;
}

class Launcher {
 public:
  // Starts `path` with a browser stand-in that does nothing, standard error
  // kept in memory, `extra_env` ("NAME=value") added to its environment and,
  // when `file_limit` is not 0, soft and hard limits of that many open
  // descriptors. False when it could not be started.
  bool Start(const char* path, rlim_t file_limit = 0,
             const std::vector<std::string>& extra_env = {}) {
    err_fd_ = memfd_create("zorv-launcher-stderr", 0);
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=/tmp", "BROWSER=true"};
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
    }
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err_fd_, 2);
      // Only the standard three go along.
      close_range(3, ~0U, 0);
      if (file_limit != 0) {
        rlimit lim = {file_limit, file_limit};
        setrlimit(RLIMIT_NOFILE, &lim);
      }
      execve(path, argv, env.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  // Waits until the launcher answers HEAD /; its answer, or "" when it never
  // came up.
  std::string AwaitServing() const {
    for (int i = 0; i < 400; ++i) {
      std::string head = Fetch("HEAD / HTTP/1.1\r\nHost: zorv\r\nConnection: close\r\n\r\n");
      if (!head.empty()) return head;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  // Whether it still runs (the system may have killed it short of memory).
  // It is not reaped here, so Stop still gets its status.
  bool Running() const {
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
  }

  // Ends the launcher as Ctrl-C does; its wait status.
  int Stop() {
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    return status;
  }

  // What it has written on standard error so far.
  std::string Stderr() const {
    std::string err(static_cast<size_t>(lseek(err_fd_, 0, SEEK_END)), '\0');
    if (pread(err_fd_, err.data(), err.size(), 0) < 0) return "";
    return err;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
};

}  // namespace launcher_process

#endif  // ZORV_TESTS_SOAK_LAUNCHER_PROCESS_H_
