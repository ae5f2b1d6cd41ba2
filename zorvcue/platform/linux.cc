// The Linux side of the platform layer.
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace platform {

namespace {

void EndOnConsoleInterrupt(int) { _exit(2); }

bool WriteFd(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void InstallConsoleControlHandler() {
  // SIGQUIT (Ctrl-\) is the terminal's nearest thing to Ctrl-Break.
  struct sigaction sa = {};
  sa.sa_handler = EndOnConsoleInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  // A client that vanishes mid-response must not end the process; a failed
  // write is reported as an error instead.
  signal(SIGPIPE, SIG_IGN);
}

bool WriteStdout(std::string_view data) { return WriteFd(1, data); }
bool WriteStderr(std::string_view data) { return WriteFd(2, data); }

void ExitNow(int status) { _exit(status); }

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool IsAbsoluteName(std::string_view name) {
  return !name.empty() && name[0] == '/';
}

std::string BrowserProgram() {
  const char* kXdgOpen = "/usr/bin/xdg-open";
  return access(kXdgOpen, X_OK) == 0 ? kXdgOpen : "";
}

Error OpenInBrowser(const std::string& program, const std::string& address) {
  if (program.empty() || access(program.c_str(), X_OK) != 0)
    return Error::Other("browser opener not found: " + program);
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return Error::Other(std::string("open /dev/null: ") + strerror(errno));
  // Taken before fork: between fork and exec only async-signal-safe calls.
  long max_fd = sysconf(_SC_OPEN_MAX);
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(null_fd);
    return Error::Other(std::string("fork: ") + strerror(e));
  }
  if (pid == 0) {
    if (null_fd == 0)
      fcntl(0, F_SETFD, 0);  // our own stdin was closed: keep this one open
    else
      dup2(null_fd, 0);
    // Only the three standard streams go to the opener and to the browser it
    // starts: a listening socket that reached the browser would keep the port
    // taken after the launcher has gone.
    if (close_range(3, ~0U, 0) != 0)
      for (long fd = 3; fd < max_fd; ++fd) close(static_cast<int>(fd));
    // An ignored signal stays ignored across exec; the opener gets the
    // default for the one the launcher ignores.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    const char* argv[] = {program.c_str(), address.c_str(), nullptr};
    execv(program.c_str(), const_cast<char* const*>(argv));
    _exit(127);
  }
  close(null_fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::Other(std::string("wait: ") + strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Error();
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Error::Other("exit status " + std::to_string(code));
}

std::vector<std::pair<std::string, std::string>> SystemContentTypes() {
  // Linux keeps no registry of content types that the launcher consults.
  return {};
}

int MaxListenBacklog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (in >> n && n > 0) return n > INT_MAX ? INT_MAX : static_cast<int>(n);
  return SOMAXCONN;
}

NewSocket OpenTcpSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return {-1, errno};
  return {fd, 0};
}

void CloseSocket(long long handle) { close(static_cast<int>(handle)); }

void PrepareListener(long long handle) {
  // SO_REUSEADDR on Linux only lets the port be taken again past TIME_WAIT;
  // it never lets a second listener share it (that would be SO_REUSEPORT).
  int on = 1;
  setsockopt(static_cast<int>(handle), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

void KeepFromChildren(long long handle) {
  // The browser opener closes every descriptor past the standard three in
  // the child anyway; this keeps connections off any other exec as well.
  int fd = static_cast<int>(handle);
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void SetKeepAlive(long long handle, int seconds) {
  int fd = static_cast<int>(handle);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

bool WaitSocket(long long handle, SocketWait what, int timeout_ms) {
  short events = what == SocketWait::kRead ? POLLIN : POLLOUT;
  pollfd p = {static_cast<int>(handle), events, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = timeout_ms;
    if (timeout_ms > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int n = poll(&p, 1, wait);
    if (n > 0) return true;
    if (n == 0) return false;
    // A failed poll is left for the read that follows to report.
    if (errno != EINTR) return true;
  }
}

void ShutdownSocket(long long handle) { shutdown(static_cast<int>(handle), SHUT_RDWR); }

void RaiseOpenFileLimit() {
  rlimit r = {};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

std::string SocketErrorText(int code) {
  // Lower-case, as the rest of a "listen tcp :8080: bind: ..." line reads.
  std::string text = strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace platform
