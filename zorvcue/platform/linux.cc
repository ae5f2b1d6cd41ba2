// The Linux side of the platform layer.
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/clean_file_path.h"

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

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::optional<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

bool IsAbsoluteName(std::string_view name) { return !name.empty() && name[0] == '/'; }

std::string CleanFilePath(std::string_view path) {
  return CleanFilePathAs(path, PathStyle::kPosix);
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
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

std::optional<uint64_t> BytesTaken(long long handle, uint64_t written) {
  int queued = 0;
  if (ioctl(static_cast<int>(handle), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return written - std::min(written, static_cast<uint64_t>(queued));
}

void RaiseOpenFileLimit() {
  rlimit r = {};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
}

std::optional<size_t> DescriptorLimit() {
  rlimit r = {};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<size_t>(r.rlim_cur);
}

size_t OpenDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* e = readdir(dir)) count += e->d_name[0] != '.';
  closedir(dir);
  return count > 0 ? count - 1 : 0;  // the one that lists them
}

void TuneAllocator() {
  // A fixed threshold: glibc otherwise raises it to the size of each large
  // block freed, and later blocks of that size stay in its pools for good.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
}

void ReleaseFreeMemory() { malloc_trim(0); }

namespace {

void* RunThreadBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

Error StartThread(size_t stack_bytes, std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return Error::Other(SocketErrorText(err));
  err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, RunThreadBody, task.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return Error::Other(SocketErrorText(err));
  task.release();  // the thread's own now
  return {};
}

std::string SocketErrorText(int code) {
  // Lower-case, as the rest of a "listen tcp :8080: bind: ..." line reads.
  std::string text = strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// ---- Files beneath a directory ----

namespace {

Error FileError(int err) {
  std::string text = strerror(err);
  switch (err) {
    case ENOENT:
    case ENOTDIR: return Error::NotFound(text);
    case EACCES:
    case EPERM: return Error(ErrKind::kPermission, text);
    default: return Error::Other(text);
  }
}

std::string DescriptorLink(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the file that `fd` refers to lies, as the kernel names it: the path
// it was reached by, after every link.
Result<std::string> PathOf(int fd) {
  char buf[PATH_MAX];
  ssize_t n = readlink(DescriptorLink(fd).c_str(), buf, sizeof buf);
  if (n < 0) return Error::Other(std::string("readlink /proc/self/fd: ") + strerror(errno));
  if (static_cast<size_t>(n) == sizeof buf) return FileError(ENAMETOOLONG);
  return std::string(buf, static_cast<size_t>(n));
}

bool IsBeneath(std::string_view path, std::string_view root) {
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || root.back() == '/' || path[root.size()] == '/';
}

// The components of a "/"-separated `path`, last first, so that the next to
// take is at the back; empty ones and "." are left out.
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
  while (!path.empty()) {
    size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!last.empty() && last != ".") pending.emplace_back(last);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
}

// Where the file system would place `name`, below `root`, that the kernel
// found missing: the first part of it that does not exist, or the
// non-directory it tried to pass through. Each component is looked at as
// the kernel meets it, without following it: a link's target takes its
// place (from "/" when absolute), and ".." goes to the parent of the real
// directory reached, so the walk stays on real paths and its answer depends
// on no name looked up twice. Nothing when the walk cannot decide: a
// component that cannot be examined, or more links than the kernel follows.
std::optional<std::string> WhereMissing(const std::string& root, std::string_view name) {
  constexpr int kMaxLinks = 40;  // the kernel's own bound
  std::string reached = root;
  std::vector<std::string> pending;
  PushComponents(name, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == "..") {
      reached.resize(std::max<size_t>(reached.rfind('/'), 1));
      continue;
    }
    std::string next = reached + (reached.back() == '/' ? "" : "/") + part;
    struct stat st;
    if (lstat(next.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return next;
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlink(next.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<size_t>(n) == sizeof target || ++links > kMaxLinks) {
        return std::nullopt;
      }
      // Filled rather than copied from a literal, which GCC 12 at -O3 takes
      // for an overlapping copy (-Wrestrict).
      if (target[0] == '/') reached.assign(1, '/');
      PushComponents(std::string_view(target, static_cast<size_t>(n)), pending);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return next;
    reached = std::move(next);
  }
  return reached;
}

// For a name below `root` that was not found: whether it would lie outside,
// so that what is missing there is denied like what exists there.
bool MissingPartLiesOutside(const std::string& root, std::string_view name) {
  std::optional<std::string> where = WhereMissing(root, name);
  return where && !IsBeneath(*where, root);
}

StatRecord RecordOf(const struct stat& st) {
  StatRecord rec;
  rec.mode = st.st_mode & (S_IFMT | 07777);
  rec.is_dir = S_ISDIR(st.st_mode);
  if (S_ISREG(st.st_mode)) rec.size = st.st_size;
  rec.mtime = Time(std::chrono::duration_cast<Time::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return rec;
}

}  // namespace

Result<StatRecord> OpenedFile::Stat() const {
  struct stat st;
  if (fstat(static_cast<int>(handle_), &st) != 0) return FileError(errno);
  return RecordOf(st);
}

Result<size_t> OpenedFile::Read(char* buf, size_t len) {
  len = std::min(len, size_t{1} << 30);
  for (;;) {
    ssize_t n = read(static_cast<int>(handle_), buf, len);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return FileError(errno);
  }
}

Result<int64_t> OpenedFile::Seek(int64_t offset, Whence whence) {
  int how = whence == Whence::kStart ? SEEK_SET : whence == Whence::kCurrent ? SEEK_CUR : SEEK_END;
  off_t at = lseek(static_cast<int>(handle_), static_cast<off_t>(offset), how);
  if (at < 0) return FileError(errno);
  return static_cast<int64_t>(at);
}

Result<std::vector<StatRecord>> OpenedFile::List(int count, std::string_view shown) const {
  const std::string dir_name(shown);
  // A stream of its own each time, from the first name on.
  int fd = fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return FileOpError("readdir", dir_name, FileError(errno));
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    close(fd);
    return FileOpError("readdir", dir_name, FileError(err));
  }
  rewinddir(dir);
  std::vector<StatRecord> out;
  Error failure;
  while (count <= 0 || out.size() < static_cast<size_t>(count)) {
    errno = 0;
    const dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) failure = FileOpError("readdir", dir_name, FileError(errno));
      break;
    }
    std::string_view child = e->d_name;
    if (child == "." || child == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since its name was read
      failure = FileOpError("lstat", dir_name + "/" + std::string(child), FileError(errno));
      break;
    }
    StatRecord rec = RecordOf(st);
    rec.name = child;
    out.push_back(std::move(rec));
  }
  closedir(dir);
  if (failure) return failure;
  return out;
}

void OpenedFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<std::string> RealDirectoryPath(const std::string& dir) {
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FileError(errno);
  Result<std::string> where = PathOf(fd);
  close(fd);
  return where;
}

Result<OpenedFile> OpenBeneath(const std::string& root, std::string_view name) {
  std::string path = root;
  if (name.size() > 1) path.append(root.back() == '/' ? name.substr(1) : name);
  // The kernel follows every link; where it arrived is checked afterwards.
  // O_PATH only finds the file: it opens no device, waits on no FIFO and
  // checks no access to the file itself.
  int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if ((err == ENOENT || err == ENOTDIR) && MissingPartLiesOutside(root, name))
      return LeadsOutside();
    return FileError(err);
  }
  OpenedFile found(fd);
  Result<std::string> where = PathOf(fd);
  if (!where.ok()) return where.err;
  if (!IsBeneath(where.value, root)) return LeadsOutside();
  struct stat st;
  if (fstat(fd, &st) != 0) return FileError(errno);
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Error::Other("not a regular file");
  // Opened for reading through the descriptor, not by name again: this is
  // the very file just checked, whatever its names have become since.
  int flags = O_RDONLY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  int opened = open(DescriptorLink(fd).c_str(), flags);
  if (opened < 0) return FileError(errno);
  return OpenedFile(opened);
}

}  // namespace platform
