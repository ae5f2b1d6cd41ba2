// The Windows side of the platform layer. Every text handed to or taken from
// the system goes through the wide-character calls, converted from and to
// UTF-8, so that names outside the ANSI code page survive.
#include "platform/platform.h"

// Before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <malloc.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/clean_file_path.h"
#include "platform/utf16.h"
#include "platform/windows_command_line.h"

namespace platform {

std::wstring ToUtf16(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  int len = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, out.data(), n);
  return out;
}

std::string ToUtf8(std::wstring_view utf16) {
  if (utf16.empty() || utf16.size() > INT_MAX) return {};
  int len = static_cast<int>(utf16.size());
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(2);
  // Closing the window, logging off, shutting down: the system's own
  // handling ends the process.
  return FALSE;
}

bool WriteHandle(DWORD which, std::string_view data) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  while (!data.empty()) {
    DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
    DWORD n = 0;
    if (!WriteFile(h, data.data(), chunk, &n, nullptr) || n == 0) return false;
    data.remove_prefix(n);
  }
  return true;
}

// The system's message for an error code, without the line break that
// Windows ends its messages with; empty when it has none.
std::string SystemText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return {};
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n')) --n;
  std::string text = ToUtf8(std::wstring_view(buf, n));
  LocalFree(buf);
  return text;
}

std::string LastErrorText(const char* op) {
  DWORD code = GetLastError();
  std::string text = SystemText(code);
  if (text.empty()) text = "error " + std::to_string(code);
  return std::string(op) + ": " + text;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// An inheritable duplicate of `h` for a child's standard stream. A stream
// the launcher does not have is passed on as none.
bool InheritableCopy(HANDLE h, HANDLE* copy) {
  *copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  HANDLE self = GetCurrentProcess();
  return DuplicateHandle(self, h, self, copy, 0, TRUE, DUPLICATE_SAME_ACCESS) != 0;
}

void CloseIfOpen(HANDLE h) {
  if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

}  // namespace

void InstallConsoleControlHandler() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool WriteStdout(std::string_view data) { return WriteHandle(STD_OUTPUT_HANDLE, data); }
bool WriteStderr(std::string_view data) { return WriteHandle(STD_ERROR_HANDLE, data); }

void ExitNow(int status) { ExitProcess(static_cast<UINT>(status)); }

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

std::optional<std::string> ExecutablePath() {
  // The path can be longer than MAX_PATH, and the call only says so by
  // filling the whole buffer; the longest path Windows knows is 32,767.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return ToUtf8(buf);
    }
    if (buf.size() > 32768) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

bool IsAbsoluteName(std::string_view name) {
  // C:\ or C:/
  if (name.size() >= 3 && IsAsciiLetter(name[0]) && name[1] == ':' && IsSeparator(name[2]))
    return true;
  // \\server\share\ or //server/share/
  if (name.size() < 2 || !IsSeparator(name[0]) || !IsSeparator(name[1])) return false;
  size_t i = 2;
  for (int part = 0; part < 2; ++part) {
    size_t start = i;
    while (i < name.size() && !IsSeparator(name[i])) ++i;
    if (i == start || i == name.size()) return false;
    ++i;
  }
  return true;
}

std::string CleanFilePath(std::string_view path) {
  return CleanFilePathAs(path, PathStyle::kWindows);
}

std::string BrowserProgram() {
  wchar_t dir[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring path(dir, n);
  if (path.back() != L'\\') path += L'\\';
  path += L"cmd.exe";
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return ToUtf8(path);
}

Error OpenInBrowser(const std::string& program, const std::string& address) {
  std::wstring app = ToUtf16(program);
  DWORD attrs = app.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(app.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
    return Error::NotFound("command interpreter not found: " + program);

  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (nul == INVALID_HANDLE_VALUE) return Error::Other(LastErrorText("open NUL"));

  std::wstring command_line = ToUtf16(CommandLine(StartArguments(address)));

  // The child gets exactly these three handles by inheritance; the launcher's
  // own stay as they are.
  HANDLE in = nullptr, out = nullptr, err = nullptr;
  bool copied = InheritableCopy(nul, &in) &&
                InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE), &out) &&
                InheritableCopy(GetStdHandle(STD_ERROR_HANDLE), &err);
  Error failure;
  PROCESS_INFORMATION pi = {};
  if (!copied) {
    failure = Error::Other(LastErrorText("DuplicateHandle"));
  } else {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    if (CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
    } else {
      failure = Error::Other(LastErrorText("CreateProcess"));
    }
  }
  CloseIfOpen(in);
  CloseIfOpen(out);
  CloseIfOpen(err);
  CloseHandle(nul);
  if (failure) return failure;

  if (WaitForSingleObject(pi.hProcess, INFINITE) != WAIT_OBJECT_0) {
    failure = Error::Other(LastErrorText("WaitForSingleObject"));
    CloseHandle(pi.hProcess);
    return failure;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(pi.hProcess, &code))
    failure = Error::Other(LastErrorText("GetExitCodeProcess"));
  CloseHandle(pi.hProcess);
  if (failure) return failure;
  if (code != 0) return Error::Other("exit status " + std::to_string(code));
  return Error();
}

std::vector<std::pair<std::string, std::string>> SystemContentTypes() {
  std::vector<std::pair<std::string, std::string>> types;
  wchar_t name[256];  // key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    LONG r = RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // A list that cannot be read whole is not used at all.
    if (r != ERROR_SUCCESS) return {};
    if (len < 2 || name[0] != L'.') continue;

    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    DWORD type = 0, size = 0;
    std::wstring value;
    if (RegQueryValueExW(key, L"Content Type", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      value.resize(size / sizeof(wchar_t) + 1);
      DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
      if (RegQueryValueExW(key, L"Content Type", nullptr, &type,
                           reinterpret_cast<BYTE*>(value.data()), &got) == ERROR_SUCCESS &&
          (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The stored terminator is optional; whatever follows one is not
        // part of the string.
        value.resize(got / sizeof(wchar_t));
        size_t end = value.find(L'\0');
        if (end != std::wstring::npos) value.resize(end);
        types.emplace_back(ToUtf8(std::wstring_view(name, len)), ToUtf8(value));
      }
    }
    RegCloseKey(key);
  }
  return types;
}

int MaxListenBacklog() {
  // SOMAXCONN is not a count on Windows: it asks the provider for the
  // largest backlog it allows.
  return SOMAXCONN;
}

NewSocket OpenTcpSocket(int family) {
  // Sockets are inheritable by default. The browser launch starts cmd.exe
  // with inheritance on, and may be under way at this very moment: a
  // listener that leaked into it would hold the port for as long as that
  // process lives, so the socket has to be born non-inheritable.
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL) {
    // Windows 7 before SP1 refuses the flag. Clearing inheritance at once
    // leaves the moment open there, but short.
    s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET)
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  }
  if (s == INVALID_SOCKET) return {-1, WSAGetLastError()};
  return {static_cast<long long>(s), 0};
}

void CloseSocket(long long handle) { closesocket(static_cast<SOCKET>(handle)); }

void PrepareListener(long long handle) {
  SOCKET s = static_cast<SOCKET>(handle);
  // SO_REUSEADDR would let a second launcher bind the same port while this
  // one listens; exclusive use keeps everyone else off it.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

void KeepFromChildren(long long handle) {
  // An accepted socket does not reliably take the listener's
  // non-inheritance (under wine it never does), and a connection that leaked
  // into cmd.exe would stay open, unanswered, until cmd.exe ends.
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), HANDLE_FLAG_INHERIT,
                       0);
}

void SetKeepAlive(long long handle, int seconds) {
  SOCKET s = static_cast<SOCKET>(handle);
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
  // The per-socket idle time and interval, which every Windows since 2000
  // takes (TCP_KEEPIDLE and TCP_KEEPINTVL came only with Windows 10).
  tcp_keepalive vals = {};
  vals.onoff = 1;
  vals.keepalivetime = static_cast<ULONG>(seconds) * 1000;
  vals.keepaliveinterval = static_cast<ULONG>(seconds) * 1000;
  DWORD returned = 0;
  WSAIoctl(s, SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0, &returned, nullptr, nullptr);
}

bool WaitSocket(long long handle, SocketWait what, int timeout_ms) {
  // select, unlike WSAPoll, behaves alike on every Windows and under wine;
  // Windows sets hold sockets by handle, so any handle value fits.
  SOCKET s = static_cast<SOCKET>(handle);
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  fd_set failed = ready;
  timeval tv = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  bool read = what == SocketWait::kRead;
  int n = select(0, read ? &ready : nullptr, read ? nullptr : &ready, &failed,
                 timeout_ms < 0 ? nullptr : &tv);
  // A failed select is left for the read that follows to report.
  return n != 0;
}

void ShutdownSocket(long long handle) { shutdown(static_cast<SOCKET>(handle), SD_BOTH); }

namespace {

// What SIO_TCP_INFO gives in its version 0 (Windows 10 1703 and later), laid
// out as documented: only the counters read here are named.
struct TcpInfoVersion0 {
  int state;
  ULONG mss;
  ULONG64 connection_time_ms;
  BOOLEAN timestamps_enabled;
  ULONG rtt_us;
  ULONG min_rtt_us;
  ULONG bytes_in_flight;
  ULONG cwnd;
  ULONG snd_wnd;
  ULONG rcv_wnd;
  ULONG rcv_buf;
  ULONG64 bytes_out;
  ULONG64 bytes_in;
  ULONG bytes_reordered;
  ULONG bytes_retrans;
  ULONG fast_retrans;
  ULONG dup_acks_in;
  ULONG timeout_episodes;
  UCHAR syn_retrans;
};

constexpr DWORD kTcpInfoControl = _WSAIORW(IOC_VENDOR, 39);

}  // namespace

std::optional<uint64_t> BytesTaken(long long handle, uint64_t) {
  DWORD version = 0;
  TcpInfoVersion0 info = {};
  DWORD returned = 0;
  if (WSAIoctl(static_cast<SOCKET>(handle), kTcpInfoControl, &version, sizeof version, &info,
               sizeof info, &returned, nullptr, nullptr) != 0 ||
      returned < sizeof info) {
    return std::nullopt;
  }
  // Sent and no longer in flight: acknowledged.
  return info.bytes_out - info.bytes_in_flight;
}

void RaiseOpenFileLimit() {
  // Windows sets no per-process limit on sockets that could be raised.
}

std::optional<size_t> DescriptorLimit() { return std::nullopt; }

size_t OpenDescriptors() { return 0; }

void TuneAllocator() {
  // The C runtime's heap hands large blocks to the system directly, and
  // takes them back from it the same way.
}

void ReleaseFreeMemory() { _heapmin(); }

namespace {

unsigned __stdcall RunThreadBody(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}

}  // namespace

Error StartThread(size_t stack_bytes, std::function<void()> body) {
  auto task = std::make_unique<std::function<void()>>(std::move(body));
  // Through the C runtime, which sets up its own state for the thread.
  uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(std::min<size_t>(stack_bytes, UINT_MAX)),
                     RunThreadBody, task.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    // A failure of the C runtime's own, rather than the system's, leaves
    // only errno.
    DWORD code = GetLastError();
    return Error::Other(code != 0 ? SystemText(code) : std::string(std::strerror(errno)));
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  task.release();  // the thread's own now
  return {};
}

std::string SocketErrorText(int code) {
  std::string text = SystemText(static_cast<DWORD>(code));
  if (text.empty()) text = "winsock error " + std::to_string(code);
  return text;
}

// ---- Files beneath a directory ----

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Error FileError(DWORD code) {
  std::string text = SystemText(code);
  if (text.empty()) text = "error " + std::to_string(code);
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Error::NotFound(text);
    case ERROR_ACCESS_DENIED: return Error(ErrKind::kPermission, text);
    default: return Error::Other(text);
  }
}

HANDLE AsHandle(long long handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

long long FromHandle(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

// Opens `path` with no right to its content: enough to learn what and where
// it is, after every link, before anything of it is read.
HANDLE Locate(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Where the file that `h` refers to lies, as the system names it.
Result<std::wstring> FinalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (int tries = 0; tries < 3; ++tries) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return Error::Other(LastErrorText("GetFinalPathNameByHandle"));
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);  // the length needed, terminator included
  }
  return FileError(ERROR_FILENAME_EXCED_RANGE);
}

bool IsBeneath(std::wstring_view path, std::wstring_view root) {
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || root.back() == L'\\' || path[root.size()] == L'\\';
}

// Whether `path` names a link (a symbolic link or a junction) as itself.
// Asked only of names that were not found, so its target is missing.
bool IsLink(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO info = {};
  bool link = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
              (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
              (info.ReparseTag & 0x20000000);  // a name surrogate: it names another file
  CloseHandle(h);
  return link;
}

// For a path below `root` that was not found: whether it may lie outside
// `root`. A link on the way whose target is missing counts as outside
// wherever it points: its target is not read, and the answer must not tell
// what exists where it leads. Otherwise the nearest part that exists
// decides, by where it lies after every link.
bool MissingPartLiesOutside(const std::wstring& root, std::wstring path) {
  while (path.size() > root.size()) {
    if (IsLink(path)) return true;
    path.resize(std::max(path.rfind(L'\\'), root.size()));
    HANDLE h = Locate(path);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) continue;
      return false;
    }
    Result<std::wstring> where = FinalPath(h);
    CloseHandle(h);
    return !where.ok() || !IsBeneath(where.value, root);
  }
  return false;
}

// Unix-style mode bits as the attributes suggest them: read-only takes the
// write bits away, and a link is a reparse point that names another file.
StatRecord RecordOf(DWORD attrs, DWORD reparse_tag, long long size, long long written) {
  StatRecord rec;
  uint32_t perms = (attrs & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag & 0x20000000)) {
    rec.mode = 0120000 | perms;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    rec.mode = 0040000 | perms | 0111;
    rec.is_dir = true;
  } else {
    rec.mode = 0100000 | perms;
    rec.size = size;
  }
  // File times count 100 ns since 1601; zero is none.
  constexpr long long kUnixEpoch = 116444736000000000LL;
  if (written != 0) {
    rec.mtime = Time(std::chrono::duration_cast<Time::duration>(
        std::chrono::duration<long long, std::ratio<1, 10000000>>(written - kUnixEpoch)));
  }
  return rec;
}

long long Join(DWORD high, DWORD low) {
  return static_cast<long long>(static_cast<unsigned long long>(high) << 32 | low);
}

}  // namespace

Result<StatRecord> OpenedFile::Stat() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(AsHandle(handle_), &info)) return FileError(GetLastError());
  // No reparse tag: the handle is of what the links led to, no link itself.
  return RecordOf(info.dwFileAttributes, 0, Join(info.nFileSizeHigh, info.nFileSizeLow),
                  Join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
}

Result<size_t> OpenedFile::Read(char* buf, size_t len) {
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min(len, size_t{1} << 30));
  if (!::ReadFile(AsHandle(handle_), buf, want, &n, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return FileError(err);
  }
  return static_cast<size_t>(n);
}

Result<int64_t> OpenedFile::Seek(int64_t offset, Whence whence) {
  DWORD how = whence == Whence::kStart     ? FILE_BEGIN
              : whence == Whence::kCurrent ? FILE_CURRENT
                                           : FILE_END;
  LARGE_INTEGER to, at;
  to.QuadPart = offset;
  if (!SetFilePointerEx(AsHandle(handle_), to, &at, how)) return FileError(GetLastError());
  return static_cast<int64_t>(at.QuadPart);
}

Result<std::vector<StatRecord>> OpenedFile::List(int count, std::string_view shown) const {
  // The entries hold 64-bit fields: the buffer is aligned for them.
  std::vector<long long> buf(8192);
  std::vector<StatRecord> out;
  FILE_INFO_BY_HANDLE_CLASS ask = FileIdBothDirectoryRestartInfo;  // from the first name on
  for (;;) {
    if (!GetFileInformationByHandleEx(AsHandle(handle_), ask, buf.data(),
                                      static_cast<DWORD>(buf.size() * sizeof buf[0]))) {
      DWORD err = GetLastError();
      if (err == ERROR_NO_MORE_FILES) return out;
      return FileOpError("readdir", std::string(shown), FileError(err));
    }
    ask = FileIdBothDirectoryInfo;
    const char* at = reinterpret_cast<const char*>(buf.data());
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
      std::wstring_view name(e->FileName, e->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        if (count > 0 && out.size() >= static_cast<size_t>(count)) return out;
        // For a reparse point, the entry's EaSize holds its tag.
        StatRecord rec = RecordOf(e->FileAttributes, e->EaSize, e->EndOfFile.QuadPart,
                                  e->LastWriteTime.QuadPart);
        rec.name = ToUtf8(name);
        out.push_back(std::move(rec));
      }
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }
}

void OpenedFile::Close() {
  if (handle_ != -1) CloseHandle(AsHandle(std::exchange(handle_, -1)));
}

Result<std::string> RealDirectoryPath(const std::string& dir) {
  HANDLE h = Locate(ToUtf16(dir));
  if (h == INVALID_HANDLE_VALUE) return FileError(GetLastError());
  OpenedFile found(FromHandle(h));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return FileError(GetLastError());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FileError(ERROR_DIRECTORY);
  Result<std::wstring> where = FinalPath(h);
  if (!where.ok()) return where.err;
  return ToUtf8(where.value);
}

Result<OpenedFile> OpenBeneath(const std::string& root, std::string_view name) {
  // The root's final path has the "\\?\" form, in which no name is taken
  // for a device and no component is altered.
  std::wstring wroot = ToUtf16(root);
  std::wstring path = wroot;
  if (name.size() > 1) {
    std::wstring rest = ToUtf16(name.substr(wroot.back() == L'\\' ? 1 : 0));
    for (wchar_t& c : rest) {
      if (c == L'/') c = L'\\';
    }
    path += rest;
  }
  HANDLE h = Locate(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if ((err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) &&
        MissingPartLiesOutside(wroot, path)) {
      return LeadsOutside();
    }
    return FileError(err);
  }
  OpenedFile found(FromHandle(h));
  if (GetFileType(h) != FILE_TYPE_DISK) return Error::Other("not a regular file");
  Result<std::wstring> where = FinalPath(h);
  if (!where.ok()) return where.err;
  if (!IsBeneath(where.value, wroot)) return LeadsOutside();
  // Opened for reading through the handle, not by name again: this is the
  // very file just checked, whatever its names have become since.
  HANDLE opened = ReOpenFile(h, GENERIC_READ, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  if (opened == INVALID_HANDLE_VALUE) return FileError(GetLastError());
  return OpenedFile(FromHandle(opened));
}

}  // namespace platform
