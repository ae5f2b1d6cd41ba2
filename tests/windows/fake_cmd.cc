// Stands in for cmd.exe when the browser launch is tested: reports what it
// was given (command line, own path, standard input, window, environment)
// on its standard output, writes one line to standard error, and ends with
// the number that follows "exit=" in its command line (0 without one).
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/utf16.h"

int main() {
  std::string line = platform::ToUtf8(GetCommandLineW());

  char buf[16];
  DWORD got = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  BOOL read = ReadFile(in, buf, sizeof buf, &got, nullptr);
  std::string input = (read ? "read " + std::to_string(got) : std::string("read failed")) +
                      (GetFileType(in) == FILE_TYPE_CHAR ? " char" : " not char");

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  GetStartupInfoW(&si);
  bool hidden = (si.dwFlags & STARTF_USESHOWWINDOW) && si.wShowWindow == SW_HIDE;

  wchar_t probe[64] = L"";
  GetEnvironmentVariableW(L"ZORV_PROBE", probe, 64);

  platform::WriteStdout("cmdline=" + line + "\n");
  platform::WriteStdout("exe=" + platform::ExecutablePath().value_or("?") + "\n");
  platform::WriteStdout("stdin=" + input + "\n");
  platform::WriteStdout(std::string("window=") + (hidden ? "hidden" : "shown") + "\n");
  platform::WriteStdout("probe=" + platform::ToUtf8(probe) + "\n");
  platform::WriteStderr("on stderr\n");

  size_t at = line.find("exit=");
  return at == std::string::npos ? 0 : std::atoi(line.c_str() + at + 5);
}
