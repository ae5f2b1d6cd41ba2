// A box directory with parts that an unprivileged user may not read and with
// links that lead inside and outside it, and a way to look at it as such a
// user. Access rights do not bind the superuser, and the tests run as root in
// CI, so the looking happens in a child process that gives up its rights.
#ifndef ZORV_TESTS_ACCESS_FIXTURE_H_
#define ZORV_TESTS_ACCESS_FIXTURE_H_

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "archive_fixture.h"

namespace fixture {

// Runs `body` in a forked child, as user and group 65534 (nobody) when the
// tests run as root and as the current user otherwise, and gives what it
// returned. A child that cannot drop its rights, fails, or is still running
// after `deadline` (then it is killed) gives a text saying so instead.
inline std::string RunUnprivileged(const std::function<std::string()>& body,
                                   std::chrono::seconds deadline = std::chrono::seconds(30)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "<no fork>";
  }
  if (pid == 0) {
    // The child never returns into the test: _exit skips the destructors
    // that would remove the parent's fixtures.
    close(fds[0]);
    std::string out;
    int status = 0;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      out = std::string("<cannot become user 65534: ") + strerror(errno) + ">";
      status = 1;
    } else {
      try {
        out = body();
      } catch (...) {
        out = "<exception>";
        status = 1;
      }
    }
    for (size_t at = 0; at < out.size();) {
      ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(status);
  }
  close(fds[1]);
  std::string out;
  bool hung = false;
  auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p = {fds[0], POLLIN, 0};
    int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      hung = true;
      break;
    }
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (hung) return out + "<hung, killed>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out + "<child failed>";
  return out;
}

// box/ beside secret.txt, open to everyone but for:
//   sealed.txt     no rights at all
//   locked/        may be searched (locked/in.txt opens) but not read
//   unsearchable/  may be read but not searched: its names show, their
//                  files cannot be examined
// and links out of the box (passwd-link, secret-link, root-link), into it
// (abs-in, rel-in, sub/up-in, dir-in, self, back-in), to missing names inside
// it (dangling, back-dangling) and outside it (out-dangling, abs-dangling,
// chain-out), round in a loop (loop), and a FIFO, pipe.
struct AccessTree {
  TempDir dir;
  std::filesystem::path box;

  AccessTree() {
    namespace fs = std::filesystem;
    dir.Write("secret.txt", "outside");
    dir.Write("box/index.html", "page");
    dir.Write("box/sub/a.txt", "alpha");
    dir.Write("box/sealed.txt", "sealed");
    dir.Write("box/locked/in.txt", "inner");
    dir.Write("box/unsearchable/x.txt", "x");
    box = dir.path() / "box";
    // Whatever the umask, the unprivileged user reaches every part that
    // is not restricted on purpose. Done before any link exists, since
    // changing a link's rights would change its target's.
    fs::permissions(dir.path(), fs::perms(0755));
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path()))
      fs::permissions(e.path(), fs::perms(e.is_directory() ? 0755 : 0644));

    fs::create_symlink("/etc/passwd", box / "passwd-link");
    fs::create_symlink("../secret.txt", box / "secret-link");
    fs::create_symlink("/", box / "root-link");
    fs::create_symlink(box / "sub/a.txt", box / "abs-in");
    fs::create_symlink("sub/a.txt", box / "rel-in");
    fs::create_symlink("../index.html", box / "sub/up-in");
    fs::create_symlink("sub", box / "dir-in");
    fs::create_symlink(".", box / "self");
    fs::create_symlink("../box/index.html", box / "back-in");
    fs::create_symlink("gone", box / "dangling");
    fs::create_symlink("../gone", box / "out-dangling");
    fs::create_symlink(dir.path() / "gone", box / "abs-dangling");
    fs::create_symlink("out-dangling", box / "chain-out");
    fs::create_symlink("../box/gone", box / "back-dangling");
    fs::create_symlink("loop", box / "loop");
    mkfifo((box / "pipe").c_str(), 0644);

    chmod((box / "sealed.txt").c_str(), 0);
    chmod((box / "locked").c_str(), 0311);
    chmod((box / "unsearchable").c_str(), 0444);
  }
  ~AccessTree() {
    // Rights back, so that a user other than root can remove the tree.
    chmod((box / "locked").c_str(), 0755);
    chmod((box / "unsearchable").c_str(), 0755);
  }
};

}  // namespace fixture

#endif  // ZORV_TESTS_ACCESS_FIXTURE_H_
