// The Windows platform layer, run on Windows (or wine).
// Before windows.h, which would otherwise bring in the old winsock.h.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "box/dirbox.h"
#include "content_type.h"
#include "http/server.h"
#include "launch.h"
#include "log.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace {

using platform::ToUtf16;
using platform::ToUtf8;

// ---- helpers ----

std::wstring Dir(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

std::wstring ThisDir() { return Dir(ToUtf16(platform::ExecutablePath().value())); }

std::wstring FakeCmd() { return ThisDir() + L"\\fake_cmd.exe"; }

// A fresh directory under the temp directory, removed again at the end.
class TempDir {
 public:
  explicit TempDir(const std::wstring& name) {
    path_ = (std::filesystem::temp_directory_path() / name).wstring();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::filesystem::create_directory(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

std::string ReadAll(HANDLE h) {
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

struct Launch {
  Error err;
  std::string out;
  std::string errout;
};

// Runs OpenInBrowser with the process's standard streams swapped for pipes
// (standard input holding data that the child must not see) and collects what
// the child wrote.
Launch OpenCaptured(const std::wstring& program, const std::string& address) {
  HANDLE in_r, in_w, out_r, out_w, err_r, err_w;
  CreatePipe(&in_r, &in_w, nullptr, 0);
  CreatePipe(&out_r, &out_w, nullptr, 1 << 16);
  CreatePipe(&err_r, &err_w, nullptr, 1 << 16);
  DWORD n;
  WriteFile(in_w, "launcher input\n", 15, &n, nullptr);

  HANDLE saved[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                     GetStdHandle(STD_ERROR_HANDLE)};
  SetStdHandle(STD_INPUT_HANDLE, in_r);
  SetStdHandle(STD_OUTPUT_HANDLE, out_w);
  SetStdHandle(STD_ERROR_HANDLE, err_w);
  Launch r;
  r.err = platform::OpenInBrowser(ToUtf8(program), address);
  SetStdHandle(STD_INPUT_HANDLE, saved[0]);
  SetStdHandle(STD_OUTPUT_HANDLE, saved[1]);
  SetStdHandle(STD_ERROR_HANDLE, saved[2]);

  CloseHandle(out_w);
  CloseHandle(err_w);
  r.out = ReadAll(out_r);
  r.errout = ReadAll(err_r);
  for (HANDLE h : {in_r, in_w, out_r, err_r}) CloseHandle(h);
  return r;
}

std::string Field(const std::string& out, const std::string& name) {
  size_t at = out.find(name + "=");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 1;
  return out.substr(at, out.find('\n', at) - at);
}

// ---- text conversion ----

TEST(Utf16, RoundTripKeepsEveryCharacter) {
  const std::string cases[] = {
      "",
      "plain",
      "zorv \xC3\xA4 \xC3\xBC",    // Latin-1 range
      "\xE6\x97\xA5\xE6\x9C\xAC",  // CJK
      "\xF0\x9F\x98\x80",          // outside the BMP
      std::string("a\0b", 3),      // an embedded NUL is data
  };
  for (const std::string& s : cases) EXPECT_EQ(ToUtf8(ToUtf16(s)), s);

  EXPECT_EQ(ToUtf16("\xC3\xA4"), std::wstring(L"\x00E4"));
  EXPECT_EQ(ToUtf16("\xF0\x9F\x98\x80"), std::wstring(L"\xD83D\xDE00"));
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  EXPECT_EQ(ToUtf16("a\xFF"
                    "b"),
            std::wstring(L"a\xFFFD"
                         L"b"));
  EXPECT_EQ(ToUtf8(std::wstring(L"a\xD800"
                                L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

// ---- names ----

TEST(IsAbsoluteName, DriveOrShareFollowedBySeparator) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},
      {"c:/box", true},
      {"C:", false},
      {"C:box", false},  // relative to the drive's directory
      {"1:\\", false},
      {"\\box", false},  // rooted, but on the current drive
      {"/box", false},
      {"box", false},
      {"", false},
      {"\\\\server\\share\\", true},
      {"//server/share/x", true},
      {"\\\\server/share\\x", true},
      {"\\\\server\\share", false},  // no separator after the share
      {"\\\\server\\", false},
      {"\\\\\\share\\x", false},   // empty server name
      {"\\\\server\\\\x", false},  // empty share name
  };
  for (const auto& [name, absolute] : cases)
    EXPECT_EQ(platform::IsAbsoluteName(name), absolute) << name;
}

TEST(ExecutablePath, IsTheFullPathOfThisProgram) {
  std::optional<std::string> path = platform::ExecutablePath();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(platform::IsAbsoluteName(*path)) << *path;
  EXPECT_EQ(GetFileAttributesW(ToUtf16(*path).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u) << *path;
  EXPECT_TRUE(path->ends_with("\\zorv_windows_tests.exe")) << *path;
}

TEST(CleanFilePath, WindowsRulesForThisProgramsPath) {
  EXPECT_EQ(platform::CleanFilePath("C:/zorv/./bin/..\\zorv.exe"), "C:\\zorv\\zorv.exe");
  EXPECT_EQ(platform::CleanFilePath("//server/share/../zorv.exe"), "\\\\server\\share\\zorv.exe");
  // The path the box is read from comes through unchanged.
  std::string own = platform::ExecutablePath().value();
  EXPECT_EQ(platform::CleanFilePath(own), own);
}

// ---- local time ----

TEST(LocalTime, FollowsTheProcessTimeZone) {
  const char* saved = getenv("TZ");
  const std::string restore = saved ? saved : "";
  // 2019-04-09 11:09:34 UTC. The C runtime takes the zone from TZ when set.
  const std::pair<const char*, const char*> cases[] = {
      {"UTC0", "2019/04/09 11:09:34 \n"},
      {"IST-05:30", "2019/04/09 16:39:34 \n"},
      {"PST8", "2019/04/09 03:09:34 \n"},
  };
  for (const auto& [zone, want] : cases) {
    _putenv_s("TZ", zone);
    _tzset();
    EXPECT_EQ(FormatLogLine(platform::LocalTime(1554808174), ""), want) << zone;
  }
  _putenv_s("TZ", restore.c_str());  // an empty value removes it
  _tzset();
}

// ---- browser launch ----

TEST(BrowserProgram, IsCmdFromTheSystemDirectoryNotTheCurrentOne) {
  wchar_t sys[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  std::string expected = ToUtf8(std::wstring(sys, n) + L"\\cmd.exe");

  // A cmd.exe in the current directory must not be picked up.
  TempDir dir(L"zorv-cwd");
  ASSERT_TRUE(CopyFileW(FakeCmd().c_str(), (dir.path() + L"\\cmd.exe").c_str(), FALSE));
  wchar_t saved[MAX_PATH + 1];
  GetCurrentDirectoryW(MAX_PATH + 1, saved);
  SetCurrentDirectoryW(dir.path().c_str());
  std::string program = platform::BrowserProgram();
  SetCurrentDirectoryW(saved);

  EXPECT_EQ(program, expected);
}

TEST(OpenInBrowser, RunsTheProgramWithTheStartCommandLine) {
  const std::pair<std::string, std::string> cases[] = {
      {kBrowserAddress, "cmd /c start http://127.0.0.1:8080/"},
      {"http://h/?a=1&b=2&c", "cmd /c start http://h/?a=1^&b=2^&c"},
      {"http://h/a b\\", "cmd /c start \"http://h/a b\\\\\""},
      {"http://h/\"q\"", "cmd /c start http://h/\\\"q\\\""},
  };
  for (const auto& [address, line] : cases) {
    Launch r = OpenCaptured(FakeCmd(), address);
    EXPECT_FALSE(r.err) << r.err.text;
    EXPECT_EQ(Field(r.out, "cmdline"), line);
  }
}

TEST(OpenInBrowser, ChildGetsNullInputHiddenWindowAndTheLaunchersOutputAndEnvironment) {
  SetEnvironmentVariableW(L"ZORV_PROBE", L"\x00E4\x20AC");
  Launch r = OpenCaptured(FakeCmd(), kBrowserAddress);
  SetEnvironmentVariableW(L"ZORV_PROBE", nullptr);
  ASSERT_FALSE(r.err) << r.err.text;
  // The launcher's own standard input held data; the child read none of it.
  EXPECT_EQ(Field(r.out, "stdin"), "read 0 char");
  EXPECT_EQ(Field(r.out, "window"), "hidden");
  EXPECT_EQ(Field(r.out, "probe"), "\xC3\xA4\xE2\x82\xAC");
  EXPECT_EQ(r.errout, "on stderr\n");
}

TEST(OpenInBrowser, ExitCodeDecidesTheOutcome) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/?exit=0", nullptr},
      {"http://h/?exit=1", "exit status 1"},
      {"http://h/?exit=259", "exit status 259"},
  };
  for (const auto& [address, failure] : cases) {
    Launch r = OpenCaptured(FakeCmd(), address);
    if (failure) {
      EXPECT_EQ(r.err.text, failure) << address;
    } else {
      EXPECT_FALSE(r.err) << address << ": " << r.err.text;
    }
  }
}

TEST(OpenInBrowser, MissingProgramStartsNothing) {
  TempDir dir(L"zorv-missing");
  for (const std::wstring& program : {std::wstring(), dir.path() + L"\\cmd.exe", dir.path()}) {
    Launch r = OpenCaptured(program, kBrowserAddress);
    EXPECT_EQ(r.err.kind, ErrKind::kNotFound) << ToUtf8(program);
    EXPECT_EQ(r.out, "");
  }
}

TEST(OpenInBrowser, ProgramPathOutsideAscii) {
  TempDir dir(L"zorv \x00E4\x6F22");
  std::wstring program = dir.path() + L"\\fake \x00E4\xD83D\xDE00.exe";
  ASSERT_TRUE(CopyFileW(FakeCmd().c_str(), program.c_str(), FALSE)) << ToUtf8(program);
  Launch r = OpenCaptured(program, kBrowserAddress);
  EXPECT_FALSE(r.err) << r.err.text;
  // The child's own lookup of its path gives back the name it was started by.
  EXPECT_EQ(Field(r.out, "exe"), ToUtf8(program));
}

// ---- registered content types ----

// Points HKEY_CLASSES_ROOT of this process at a key of the test's own.
class ClassesRoot {
 public:
  ClassesRoot() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kPath);
    RegCreateKeyExW(HKEY_CURRENT_USER, kPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                    nullptr);
    RegOverridePredefKey(HKEY_CLASSES_ROOT, root_);
  }
  ~ClassesRoot() {
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kPath);
  }
  // A subkey, with a "Content Type" value of `type` holding `bytes` bytes
  // of `data` (no value when data is null).
  void Add(const wchar_t* key, DWORD type, const void* data, DWORD bytes) {
    HKEY k;
    RegCreateKeyExW(root_, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (data) RegSetValueExW(k, L"Content Type", 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(k);
  }
  void Add(const wchar_t* key, const wchar_t* value) {
    Add(key, REG_SZ, value, static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
  }

 private:
  static constexpr const wchar_t* kPath = L"Software\\zorv-test-classes";
  HKEY root_ = nullptr;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Sorted(Pairs p) {
  std::sort(p.begin(), p.end());
  return p;
}

TEST(SystemContentTypes, ReadsStringValuesOfDotKeys) {
  ClassesRoot classes;
  classes.Add(L".html", L"text/html");
  classes.Add(L".\x00E4x", L"image/x-\x00E4");  // non-ASCII both ways
  classes.Add(L".exp", REG_EXPAND_SZ, L"text/x-exp", 22);
  classes.Add(L".bare", REG_SZ, L"text/bare", 18);      // stored without terminator
  classes.Add(L".cut", REG_SZ, L"text/cut\0rest", 28);  // only up to the terminator
  classes.Add(L".empty", L"");                          // raw: whether it parses is decided later
  classes.Add(L".", L"text/dot");                       // too short
  classes.Add(L"nodot", L"text/nodot");
  classes.Add(L"x.dot", L"text/xdot");
  classes.Add(L".novalue", REG_SZ, nullptr, 0);
  DWORD number = 7;
  classes.Add(L".dword", REG_DWORD, &number, sizeof number);
  classes.Add(L".bin", REG_BINARY, "text/bin", 8);

  Pairs expected = {
      {".html", "text/html"}, {".\xC3\xA4x", "image/x-\xC3\xA4"},
      {".exp", "text/x-exp"}, {".bare", "text/bare"},
      {".cut", "text/cut"},   {".empty", ""},
  };
  EXPECT_EQ(Sorted(platform::SystemContentTypes()), Sorted(expected));
}

TEST(SystemContentTypes, OverlayTheBuiltInTableOnceAtFirstUse) {
  Pairs before;
  {
    ClassesRoot classes;
    classes.Add(L".html", L"text/html");
    classes.Add(L".js", L"text/javascript");
    classes.Add(L".css", L"text/css; charset=iso-8859-1");
    classes.Add(L".zorv", L"Application/X-Zorv");
    classes.Add(L".bad", L"not a type");
    before = {
        {".html", ContentTypeByExtension(".html")}, {".js", ContentTypeByExtension(".JS")},
        {".css", ContentTypeByExtension(".css")},   {".zorv", ContentTypeByExtension(".zorv")},
        {".bad", ContentTypeByExtension(".bad")},   {".png", ContentTypeByExtension(".png")}};
    // Registered after the table was built: not seen.
    classes.Add(L".later", L"text/later");
    EXPECT_EQ(ContentTypeByExtension(".later"), "");
  }
  Pairs expected = {{".html", "text/html; charset=utf-8"},
                    {".js", "text/javascript; charset=utf-8"},
                    {".css", "text/css; charset=iso-8859-1"},
                    {".zorv", "Application/X-Zorv"},
                    {".bad", ""},
                    {".png", "image/png"}};
  EXPECT_EQ(before, expected);
}

// ---- the source-directory box on Windows paths ----

std::string ReadWhole(File& f) {
  std::string out;
  char buf[64];
  for (;;) {
    ReadResult r = f.Read(buf, sizeof buf);
    out.append(buf, r.n);
    if (r.eof || r.err || r.n == 0) return out;
  }
}

TEST(DirBox, NamesOutsideAsciiAndNoWayOut) {
  TempDir dir(L"zorv box \x00E4\x6F22");
  std::filesystem::create_directory(dir.path() + L"\\\x00FC");
  HANDLE h = CreateFileW((dir.path() + L"\\\x00E4\x20AC \xD83D\xDE00.txt").c_str(), GENERIC_WRITE,
                         0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(h, "content", 7, &n, nullptr);
  CloseHandle(h);

  const std::string file = "\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80.txt";
  DirBox box(ToUtf8(dir.path()));

  for (const std::string& name : {"/" + file, "/../" + file, "/\xC3\xBC/../" + file}) {
    Result<std::unique_ptr<File>> f = box.Open(name);
    ASSERT_TRUE(f.ok()) << name << ": " << f.err.text;
    EXPECT_EQ(ReadWhole(*f.value), "content") << name;
    EXPECT_EQ(f.value->Stat().value.name, file);
  }

  Result<std::unique_ptr<File>> root = box.Open("/");
  ASSERT_TRUE(root.ok()) << root.err.text;
  std::vector<std::string> names;
  for (const StatRecord& rec : root.value->List(0).value) names.push_back(rec.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{file, "\xC3\xBC"}));

  // Nothing that Windows would read as a drive, a share or a device leads
  // out of the directory.
  wchar_t win[MAX_PATH + 1];
  GetWindowsDirectoryW(win, MAX_PATH + 1);
  std::string windows = ToUtf8(win);  // e.g. C:\Windows
  std::string drive = windows.substr(0, 2);
  for (const std::string& name :
       std::vector<std::string>{"/" + drive + "/Windows/win.ini", "/" + drive + "win.ini",
                                "/../../../../Windows/win.ini", "//./" + drive + "/Windows/win.ini",
                                "/\\Windows\\win.ini", "/" + file + "/..\\x"}) {
    Result<std::unique_ptr<File>> f = box.Open(name);
    EXPECT_FALSE(f.ok()) << name;
  }
  EXPECT_EQ(box.Open("/missing").err.kind, ErrKind::kNotFound);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether `done` comes true within ten seconds.
template <class Done>
bool Eventually(Done done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// Under wine, the Unix path of a Windows path; empty elsewhere.
std::wstring UnixPath(const std::wstring& path) {
  using UnixName = char*(CDECL*)(const wchar_t*);
  auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_name == nullptr) return L"";
  char* name = unix_name(path.c_str());
  std::wstring out = name ? ToUtf16(name) : L"";
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Under wine, which runs Unix programs too, starts /bin/`program` with
// `args`. Wine hands out no handle to wait on for it: the caller waits for
// its effect.
bool StartUnixProgram(const std::wstring& program, const std::vector<std::wstring>& args) {
  std::wstring command = program;
  for (const std::wstring& arg : args) command += L" \"" + arg + L"\"";
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW((L"Z:\\bin\\" + program).c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &si, &pi)) {
    return false;
  }
  for (HANDLE h : {pi.hThread, pi.hProcess}) {
    if (h != nullptr) CloseHandle(h);
  }
  return true;
}

// Links made for one test, removed again when it ends. Wine's
// CreateSymbolicLinkW reports success and makes nothing, and wine takes no
// junction either; but wine shows a Unix link as a link, so under wine a
// link is made as one, with ln, and removed with rm: wine's DeleteFileW and
// RemoveDirectoryW would remove what it leads to instead.
class TestLinks {
 public:
  ~TestLinks() {
    for (const auto& [link, unix_link] : made_) {
      if (!unix_link.empty()) {
        if (StartUnixProgram(L"rm", {unix_link})) Eventually([&] { return !Exists(link); });
      } else if (!RemoveDirectoryW(link.c_str())) {
        DeleteFileW(link.c_str());
      }
    }
  }

  // Makes `link` lead to `target`, a full path or a name in the link's own
  // directory. False when the system lets the test make no link.
  bool Make(const std::wstring& link, const std::wstring& target, bool dir) {
    const DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    DWORD flags = (dir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | kUnprivileged;
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) && Exists(link)) {
      made_.emplace_back(link, L"");
      return true;
    }
    std::wstring unix_link = UnixPath(link);
    bool full = target.find(L'\\') != std::wstring::npos;
    if (unix_link.empty() ||
        !StartUnixProgram(L"ln", {L"-s", full ? UnixPath(target) : target, unix_link})) {
      return false;
    }
    made_.emplace_back(link, unix_link);
    return Eventually([&] { return Exists(link); });
  }

  // Whether the links are the system's own. Wine opens a Unix link only by
  // following it, so one whose target is missing shows as no file at all.
  bool native() const { return !made_.empty() && made_.front().second.empty(); }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> made_;  // link, Unix path if made as one
};

// A link leads out of the box only to be refused; one that stays inside
// serves what it reaches. What lies outside is the test's own, so that
// nothing else is at stake should a removal follow a link.
TEST(DirBox, LinksOutOfTheBoxAreRefused) {
  TempDir dir(L"zorv box links " + std::to_wstring(GetCurrentProcessId()));
  const std::wstring box = dir.path() + L"\\box", outside = dir.path() + L"\\outside";
  std::filesystem::create_directory(box);
  std::filesystem::create_directory(outside);
  for (const std::wstring& file : {box + L"\\a.txt", outside + L"\\secret.txt"}) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "alpha", 5, &n, nullptr);
    CloseHandle(h);
  }
  TestLinks links;
  if (!links.Make(box + L"\\out-file", outside + L"\\secret.txt", false)) {
    GTEST_SKIP() << "this system lets the test make no link";
  }
  ASSERT_TRUE(links.Make(box + L"\\out-dir", outside, true));
  ASSERT_TRUE(links.Make(box + L"\\in-full", box + L"\\a.txt", false));
  ASSERT_TRUE(links.Make(box + L"\\in-name", L"a.txt", false));

  DirBox files(ToUtf8(box));
  for (const char* name : {"/out-file", "/out-dir", "/out-dir/secret.txt", "/out-dir/missing"}) {
    EXPECT_EQ(files.Open(name).err.kind, ErrKind::kPermission) << name;
  }
  for (const char* name : {"/in-full", "/in-name"}) {
    Result<std::unique_ptr<File>> f = files.Open(name);
    ASSERT_TRUE(f.ok()) << name << ": " << f.err.text;
    EXPECT_EQ(ReadWhole(*f.value), "alpha") << name;
  }
  Result<std::unique_ptr<File>> root = files.Open("/");
  ASSERT_TRUE(root.ok()) << root.err.text;
  std::vector<std::string> names;
  for (const StatRecord& rec : root.value->List(0).value) names.push_back(rec.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.txt", "in-full", "in-name", "out-dir", "out-file"}));

  // A link whose target is missing is refused wherever it points, so that
  // nothing tells what lies outside.
  if (links.native()) {
    ASSERT_TRUE(links.Make(box + L"\\out-missing", outside + L"\\missing.txt", false));
    ASSERT_TRUE(links.Make(box + L"\\in-missing", L"missing.txt", false));
    for (const char* name : {"/out-missing", "/out-missing/more", "/in-missing"}) {
      EXPECT_EQ(files.Open(name).err.kind, ErrKind::kPermission) << name;
    }
  }
}

// ---- sockets ----

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }

  static sockaddr_in LoopbackAddress(u_short port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  static SOCKET Loopback(u_short port, sockaddr_in* bound) {
    *bound = LoopbackAddress(port);
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  }
  // Whether a boolean option is on. Some stacks write a single byte of it.
  static bool Option(SOCKET s, int level, int name) {
    int v = 0;
    int len = sizeof v;
    getsockopt(s, level, name, reinterpret_cast<char*>(&v), &len);
    return v != 0;
  }
  static bool Inheritable(SOCKET s) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
    return (flags & HANDLE_FLAG_INHERIT) != 0;
  }
};

TEST_F(Winsock, NewSocketsAreBornNonInheritable) {
  for (int family : {AF_INET, AF_INET6}) {
    platform::NewSocket made = platform::OpenTcpSocket(family);
    ASSERT_EQ(made.error, 0) << family;
    SOCKET s = static_cast<SOCKET>(made.handle);
    EXPECT_FALSE(Inheritable(s)) << family;
    WSAPROTOCOL_INFOW info = {};
    int len = sizeof info;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &len),
              0);
    EXPECT_EQ(info.iAddressFamily, family);
    EXPECT_EQ(info.iSocketType, SOCK_STREAM);
    EXPECT_EQ(info.iProtocol, IPPROTO_TCP);
    platform::CloseSocket(made.handle);
  }
  platform::NewSocket none = platform::OpenTcpSocket(12345);
  EXPECT_EQ(none.error, WSAEAFNOSUPPORT);
}

TEST_F(Winsock, PreparedListenerKeepsTheListenerForItself) {
  sockaddr_in addr = LoopbackAddress(0);
  platform::NewSocket made = platform::OpenTcpSocket(AF_INET);
  ASSERT_EQ(made.error, 0);
  SOCKET first = static_cast<SOCKET>(made.handle);
  platform::PrepareListener(made.handle);
  ASSERT_EQ(bind(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(first, platform::MaxListenBacklog()), 0);
  int len = sizeof addr;
  getsockname(first, reinterpret_cast<sockaddr*>(&addr), &len);

  EXPECT_FALSE(Option(first, SOL_SOCKET, SO_REUSEADDR));

  // Even a second socket that asks to share the address cannot have it.
  for (bool share : {false, true}) {
    sockaddr_in unused;
    SOCKET second = Loopback(0, &unused);
    BOOL on = share;
    setsockopt(second, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    EXPECT_EQ(bind(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), SOCKET_ERROR);
    // Windows answers WSAEACCES where exclusive use is what stands in the way.
    int e = WSAGetLastError();
    EXPECT_TRUE(e == WSAEADDRINUSE || e == WSAEACCES) << share << ": " << e;
    closesocket(second);
  }
  closesocket(first);
}

// The port at the local end of a socket, or 0 when `s` is none.
u_short LocalPort(SOCKET s) {
  sockaddr_storage a = {};
  int len = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

TEST_F(Winsock, NoSocketOfTheServerIsLeftInheritable) {
  Result<std::unique_ptr<Listener>> l = Listener::Listen(0);
  ASSERT_TRUE(l.ok()) << l.err.text;
  u_short port = l.value->port();
  std::thread([listener = std::move(l.value)] {
    listener->Serve([](ResponseWriter& w, const Request&) { w.Write("hi"); });
  }).detach();

  std::vector<SOCKET> clients;
  for (int family : {AF_INET, AF_INET6}) {
    sockaddr_in v4 = LoopbackAddress(port);
    sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    bool is_v4 = family == AF_INET;
    const char* host = is_v4 ? "127.0.0.1" : "::1";
    SOCKET c = socket(family, SOCK_STREAM, IPPROTO_TCP);
    clients.push_back(c);
    ASSERT_EQ(
        connect(c, is_v4 ? reinterpret_cast<sockaddr*>(&v4) : reinterpret_cast<sockaddr*>(&v6),
                is_v4 ? sizeof v4 : sizeof v6),
        0)
        << host;
    const char request[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    send(c, request, sizeof request - 1, 0);
    // An answer means the connection has been accepted and taken in hand.
    char buf[256];
    ASSERT_GT(recv(c, buf, sizeof buf, 0), 0) << host;
  }

  // The server does not hand its sockets out: they are found among the
  // process's handles by their local port.
  int listening = 0, connected = 0;
  for (uintptr_t h = 4; h < (1u << 16); h += 4) {
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags)) continue;
    SOCKET s = static_cast<SOCKET>(h);
    if (LocalPort(s) != port) continue;
    sockaddr_storage peer;
    int len = sizeof peer;
    bool is_connected = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
    ++(is_connected ? connected : listening);
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u)
        << (is_connected ? "a connection" : "the listener") << " would leak into cmd.exe";
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(connected, 2);
  for (SOCKET c : clients) closesocket(c);
}

// A connection over loopback, both ends of it, closed at the end.
struct LoopbackPair {
  LoopbackPair() {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    int len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    connected = connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    conn = accept(listener, nullptr, nullptr);
    connected = connected && conn != INVALID_SOCKET;
  }
  ~LoopbackPair() {
    for (SOCKET s : {conn, client, listener}) closesocket(s);
  }
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, conn = INVALID_SOCKET;
  bool connected = false;
};

TEST_F(Winsock, KeepAliveIsSwitchedOnForAcceptedConnections) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connected);
  EXPECT_FALSE(Option(pair.conn, SOL_SOCKET, SO_KEEPALIVE));
  platform::SetKeepAlive(static_cast<long long>(pair.conn), 180);
  EXPECT_TRUE(Option(pair.conn, SOL_SOCKET, SO_KEEPALIVE));
}

// Where the system tells how much of what was sent the peer has taken, that
// figure moves as the peer reads; an answer's time-out is judged by it.
TEST_F(Winsock, BytesTakenMoveAsThePeerTakesThem) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.connected);
  const auto conn = static_cast<long long>(pair.conn);
  std::optional<uint64_t> before = platform::BytesTaken(conn, 0);
  if (!before) GTEST_SKIP() << "this system does not tell what the peer took";
  std::string data(64 << 10, 'x');
  ASSERT_EQ(send(pair.conn, data.data(), static_cast<int>(data.size()), 0), data.size());
  size_t got = 0;
  char buf[8192];
  while (got < data.size()) {
    int n = recv(pair.client, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(platform::BytesTaken(conn, 0), before);
}

TEST(SocketErrorText, OneLineOfText) {
  for (int code : {WSAEADDRINUSE, WSAEACCES, WSAECONNRESET, 123456}) {
    std::string text = platform::SocketErrorText(code);
    EXPECT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code << ": " << text;
  }
}

}  // namespace
