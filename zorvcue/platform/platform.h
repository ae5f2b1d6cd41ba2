// The only interface whose implementation differs between Linux and Windows.
// Text crossing it is UTF-8; each side converts to what its system wants.
#ifndef ZORV_PLATFORM_PLATFORM_H_
#define ZORV_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file_types.h"

namespace platform {

// Ctrl-C and Ctrl-Break (SIGINT and SIGQUIT on Linux) end the process at once
// with status 2 and print nothing; every other console event or signal keeps
// the system's default handling.
void InstallConsoleControlHandler();

// Writes all of `data` to standard output or standard error, unbuffered.
// Returns false when the write failed.
bool WriteStdout(std::string_view data);
bool WriteStderr(std::string_view data);

// Ends the process at once with `status`: no destructors, no flushing.
[[noreturn]] void ExitNow(int status);

// The calendar time of `t` in the local time zone, as the C runtime converts
// it. Nothing reports a time it cannot convert: the fields are then what the
// runtime left in them.
std::tm LocalTime(std::time_t t);

// Full path of the running executable, or nothing when it cannot be had.
std::optional<std::string> ExecutablePath();

// Whether `name` is absolute in the system's sense.
bool IsAbsoluteName(std::string_view name);

// `path` without "." components, doubled separators or ".." components that
// follow a name, judged by the text alone, by the system's rules for names
// (clean_file_path.h): on Windows "\" and "/" both separate, "\" is written
// and a drive or share in front is kept.
std::string CleanFilePath(std::string_view path);

// The program that opens a URL in the default browser: xdg-open on Linux,
// cmd.exe from the system directory on Windows (found by full path, never
// through the search path). Empty when it is not there.
std::string BrowserProgram();

// Runs `program` to open `address` in the default browser, with standard input
// from the null device and the launcher's own standard output and error, and
// waits for it. Success is exit code 0; any failure carries its text.
Error OpenInBrowser(const std::string& program, const std::string& address);

// Content types the system registers by extension (".ext", raw media type).
// Empty where the system keeps no such registry.
std::vector<std::pair<std::string, std::string>> SystemContentTypes();

// The largest listen backlog the system allows.
int MaxListenBacklog();

// A new TCP socket of address family `family` (AF_INET or AF_INET6 as the
// system numbers them) that no child process inherits, even one started
// while this call runs. On Windows it is overlapped, as Asio needs.
struct NewSocket {
  long long handle = -1;
  int error = 0;  // the system's socket error code when there is no socket
};
NewSocket OpenTcpSocket(int family);
// Closes a socket from OpenTcpSocket that nothing else has taken over.
void CloseSocket(long long handle);

// Socket options that differ by system. `handle` is the native socket.
// Before bind: nothing that lets a second listener share the port.
void PrepareListener(long long handle);
// On every accepted connection, first: no child process started from now on
// gets it. Asio accepts without a way to ask for that at birth, so a child
// started in between can still take one along, for as long as it lives.
void KeepFromChildren(long long handle);
// On every accepted connection: TCP keep-alive with `seconds` of idle time
// before the first probe and between probes. Failures are ignored.
void SetKeepAlive(long long handle, int seconds);
// Waits until the connected socket `handle` can be read (data, the peer's
// end or a failure) or written, for at most `timeout_ms` (forever when
// negative). False when the time ran out first.
enum class SocketWait { kRead, kWrite };
bool WaitSocket(long long handle, SocketWait what, int timeout_ms);
// Ends both directions of a connected socket that another thread may be
// waiting on, which wakes that thread; the socket stays open until its owner
// closes it.
void ShutdownSocket(long long handle);

// Of the `written` bytes handed to the connected socket `handle` so far,
// how many the peer has taken (acknowledged): `written` less the bytes
// still unsent or unacknowledged on Linux; on Windows the bytes
// acknowledged, as the system counts them. Nothing where the system cannot
// tell.
std::optional<uint64_t> BytesTaken(long long handle, uint64_t written);

// Raises the process's soft limit on open descriptors to its hard limit,
// where the system has such limits: each connection holds one.
void RaiseOpenFileLimit();
// The process's limit on open descriptors, where the system has one that
// sockets count against.
std::optional<size_t> DescriptorLimit();
// How many descriptors the process has open now (0 where the system has no
// such limit, or cannot tell).
size_t OpenDescriptors();

// ---- Memory ----
// At start: keeps large blocks, such as a connection's read buffer grown for a
// big request, out of the allocator's pools, so that freeing gives them back.
void TuneAllocator();
// Gives the system back the memory the allocator holds free.
void ReleaseFreeMemory();

// ---- Threads ----
// Runs `body` on a thread of its own, detached, with a stack of
// `stack_bytes` (on Windows, that much address space reserved). The error,
// with `body` never run, when no thread can be had.
Error StartThread(size_t stack_bytes, std::function<void()> body);

// The system's description of a socket error code.
std::string SocketErrorText(int code);

// ---- Files beneath a directory ----
// Files and directories of the file system, opened for reading by names
// that reach, links and all, only what lies at or beneath one directory.
// Errors keep the system's kind (not found, access denied, other). Their
// text is the system's alone, the caller naming the operation and the file,
// except where said otherwise.

// The error of a name that reaches outside the directory: access denied.
inline Error LeadsOutside() { return Error(ErrKind::kPermission, "leads outside the directory"); }

// A file or directory opened for reading; closed when it goes.
class OpenedFile {
 public:
  OpenedFile() = default;
  explicit OpenedFile(long long handle) : handle_(handle) {}
  OpenedFile(OpenedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~OpenedFile() { Close(); }

  // The record of the file itself; its name is left empty.
  Result<StatRecord> Stat() const;
  // Bytes read into `buf`, at most `len`; 0 only at the end of the file.
  Result<size_t> Read(char* buf, size_t len);
  // The new position.
  Result<int64_t> Seek(int64_t offset, Whence whence);
  // The records of a directory's children, links not followed, from the
  // first on each call, at most `count` of them when it is positive. A child
  // that vanished between the reading of the names and its examination is
  // left out; any other failure fails the whole list, and its text names the
  // directory as `shown` ("lstat shown/child: ...").
  Result<std::vector<StatRecord>> List(int count, std::string_view shown) const;
  void Close();

 private:
  long long handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
};

// The real path of directory `dir`: absolute, every link resolved, in the
// form in which the system names what is opened beneath it.
Result<std::string> RealDirectoryPath(const std::string& dir);

// Opens `name`, a clean "/"-separated path such as "/" or "/sub/a.txt", below
// the directory whose real path is `root`. Only a regular file or a
// directory opens, and only when what the name reaches after every link lies
// at or beneath `root`. A name that reaches outside fails as access denied,
// and so does a missing one that would lie outside, so that nothing tells
// what exists there: on Linux where the name's missing part would be, its
// links followed as the kernel follows them; on Windows where its nearest
// existing part lies, any link on the way whose target is missing counting
// as outside. Nothing is opened for reading before these checks: a FIFO is
// never waited on, a device never read.
Result<OpenedFile> OpenBeneath(const std::string& root, std::string_view name);

}  // namespace platform

#endif  // ZORV_PLATFORM_PLATFORM_H_
