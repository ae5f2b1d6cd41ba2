// Preloaded into the launcher (LD_PRELOAD) by the hostile tool's
// refused-sends mode: once a TCP socket has taken 100,000 bytes, every
// further send on it fails with EAGAIN, while poll goes on calling it
// writable. So the system behaves under TCP memory pressure, when it refuses
// to queue more for a socket whose send buffer is nominally empty. Sockets
// are counted from their accept; everything else passes untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdatomic.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

enum { kRefuseAfter = 100000, kMostDescriptors = 1 << 16 };

// Bytes sent on each descriptor since its accept.
static atomic_long sent_on[kMostDescriptors];

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static int IsTcp(int fd) {
  int type = 0, domain = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return 0;
  len = sizeof domain;
  return getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 &&
         (domain == AF_INET || domain == AF_INET6);
}

// How much of `len` bytes may go on `fd`: all of them on anything but a
// TCP socket, on one what is left of its 100,000 bytes. None sets EAGAIN.
static size_t Allowed(int fd, size_t len) {
  if (fd < 0 || fd >= kMostDescriptors || !IsTcp(fd)) return len;
  long left = kRefuseAfter - atomic_load(&sent_on[fd]);
  if (left <= 0) {
    errno = EAGAIN;
    return 0;
  }
  return len < (size_t)left ? len : (size_t)left;
}

static ssize_t Counted(int fd, ssize_t n) {
  if (n > 0 && fd >= 0 && fd < kMostDescriptors) atomic_fetch_add(&sent_on[fd], n);
  return n;
}

// `iov` cut to `most` bytes in `out`, of at most IOV_MAX pieces; its count.
static int Cut(const struct iovec* iov, int count, size_t most, struct iovec* out) {
  int n = 0;
  for (; n < count && n < IOV_MAX && most > 0; ++n) {
    out[n] = iov[n];
    if (out[n].iov_len > most) out[n].iov_len = most;
    most -= out[n].iov_len;
  }
  return n;
}

static size_t Total(const struct iovec* iov, int count) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  return total;
}

static int Accepted(int fd) {
  if (fd >= 0 && fd < kMostDescriptors) atomic_store(&sent_on[fd], 0);
  return fd;
}

int accept(int fd, struct sockaddr* addr, socklen_t* len) {
  int (*next)(int, struct sockaddr*, socklen_t*) = Next("accept");
  return Accepted(next(fd, addr, len));
}

int accept4(int fd, struct sockaddr* addr, socklen_t* len, int flags) {
  int (*next)(int, struct sockaddr*, socklen_t*, int) = Next("accept4");
  return Accepted(next(fd, addr, len, flags));
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  ssize_t (*next)(int, const void*, size_t, int) = Next("send");
  size_t allowed = Allowed(fd, len);
  return allowed == 0 && len > 0 ? -1 : Counted(fd, next(fd, buf, allowed, flags));
}

ssize_t sendto(int fd, const void* buf, size_t len, int flags, const struct sockaddr* to,
               socklen_t to_len) {
  ssize_t (*next)(int, const void*, size_t, int, const struct sockaddr*, socklen_t) =
      Next("sendto");
  size_t allowed = Allowed(fd, len);
  return allowed == 0 && len > 0 ? -1 : Counted(fd, next(fd, buf, allowed, flags, to, to_len));
}

ssize_t write(int fd, const void* buf, size_t len) {
  ssize_t (*next)(int, const void*, size_t) = Next("write");
  size_t allowed = Allowed(fd, len);
  return allowed == 0 && len > 0 ? -1 : Counted(fd, next(fd, buf, allowed));
}

ssize_t sendmsg(int fd, const struct msghdr* msg, int flags) {
  ssize_t (*next)(int, const struct msghdr*, int) = Next("sendmsg");
  const size_t len = Total(msg->msg_iov, (int)msg->msg_iovlen);
  const size_t allowed = Allowed(fd, len);
  if (allowed == 0 && len > 0) return -1;
  if (allowed == len) return Counted(fd, next(fd, msg, flags));
  struct iovec cut[IOV_MAX];
  struct msghdr shorter = *msg;
  shorter.msg_iov = cut;
  shorter.msg_iovlen = (size_t)Cut(msg->msg_iov, (int)msg->msg_iovlen, allowed, cut);
  return Counted(fd, next(fd, &shorter, flags));
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  ssize_t (*next)(int, const struct iovec*, int) = Next("writev");
  const size_t len = Total(iov, count);
  const size_t allowed = Allowed(fd, len);
  if (allowed == 0 && len > 0) return -1;
  if (allowed == len) return Counted(fd, next(fd, iov, count));
  struct iovec cut[IOV_MAX];
  return Counted(fd, next(fd, cut, Cut(iov, count, allowed, cut)));
}
