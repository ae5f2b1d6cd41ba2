// The Windows side of the platform layer. Every text handed to or taken from
// the system goes through the wide-character calls, converted from and to
// UTF-8, so that names outside the ANSI code page survive.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <climits>

#include "launch.h"
#include "platform/utf16.h"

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

void ExitNow(int status) {
  ExitProcess(static_cast<UINT>(status));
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
  if (!GetExitCodeProcess(pi.hProcess, &code)) failure = Error::Other(LastErrorText("GetExitCodeProcess"));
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
      if (RegQueryValueExW(key, L"Content Type", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                           &got) == ERROR_SUCCESS &&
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
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)),
                       HANDLE_FLAG_INHERIT, 0);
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

void RaiseOpenFileLimit() {
  // Windows sets no per-process limit on sockets that could be raised.
}

std::string SocketErrorText(int code) {
  std::string text = SystemText(static_cast<DWORD>(code));
  if (text.empty()) text = "winsock error " + std::to_string(code);
  return text;
}

}  // namespace platform
