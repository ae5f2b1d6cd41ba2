#include "launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(QuoteArgument, Table) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"start", "start"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},  // backslashes alone stay
      {R"(\)", R"(\)"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a b\)", R"("a b\\")"},      // before the closing quote: doubled
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(a\b c)", R"("a\b c")"},     // inner backslashes untouched
      {R"(a"b)", R"(a\"b)"},          // no blank: escaped, not enclosed
      {R"(a\"b)", R"(a\\\"b)"},       // the run before a quote doubled
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(")", R"(\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.arg), c.want) << c.arg;
}

// The Microsoft C runtime's reading of a command line, written from its
// documented rules, to check that quoting gives every argument back intact.
std::vector<std::string> ParseCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            continue;
          }
          --i;  // the quote is seen again by the loop, as a delimiter
          continue;
        }
        arg.append(n, '\\');
        --i;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg.push_back(c);
    }
    args.push_back(arg);
  }
  return args;
}

TEST(CommandLine, ArgumentsSurviveTheRoundTrip) {
  const std::vector<std::string> args = {
      "cmd", "", "a b", R"(a b\)", R"(a b\\)", R"(a"b)", R"(a\"b)", R"(a\\"b c)",
      R"(C:\Program Files\x\)", "\t", R"(\\server\share)", R"(""")",
  };
  EXPECT_EQ(ParseCommandLine(CommandLine(args)), args) << CommandLine(args);
}

TEST(CommandLine, BrowserAddressIsFourPlainWords) {
  EXPECT_EQ(CommandLine(StartArguments(kBrowserAddress)),
            "cmd /c start http://127.0.0.1:8080/");
}

TEST(EscapeForStart, EveryAmpersandAndNothingElse) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
      {"http://h/?a=1&b=2", "http://h/?a=1^&b=2"},
      {"&&x&", "^&^&x^&"},
      {"a^b|c<d>", "a^b|c<d>"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeForStart(c.in), c.want);
  EXPECT_EQ(StartArguments("http://h/?a&b"),
            (std::vector<std::string>{"cmd", "/c", "start", "http://h/?a^&b"}));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string FdTarget(const std::string& link) {
  char buf[4096];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// A stand-in for the system's opener that records how it was started.
class StandIn : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zorv-launch-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string Script(const std::string& name, int exit_code) {
    std::string path = dir_ + "/" + name;
    std::ofstream out(path);
    out << "#!/bin/sh\n"
        << "printf '%s\\n' \"$#\" \"$@\" > '" << dir_ << "/args'\n"
        // Read before any redirection of the shell's own can get in the way.
        << "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
        << "echo \"$in\" > '" << dir_ << "/stdin'\n"
        << "echo \"$out\" > '" << dir_ << "/stdout'\n"
        << "for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c '^socket:' > '"
        << dir_ << "/sockets'\n"
        << "exit " << exit_code << "\n";
    out.close();
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string dir_;
};

TEST_F(StandIn, GetsTheAddressNullInputAndOurOutput) {
  std::string program = Script("opener", 0);
  // Our own standard input is a file for the call, so that the null device
  // the opener must get is not simply inherited from us.
  std::string input = dir_ + "/input";
  std::ofstream(input) << "not for the opener\n";
  int saved = dup(0);
  int in = open(input.c_str(), O_RDONLY);
  dup2(in, 0);
  close(in);
  Error err = platform::OpenInBrowser(program, "http://127.0.0.1:8080/?a=1&b=2");
  dup2(saved, 0);
  close(saved);
  EXPECT_FALSE(err) << err.text;
  // One argument, passed through unchanged: no shell sits in between.
  EXPECT_EQ(ReadFile(dir_ + "/args"), "1\nhttp://127.0.0.1:8080/?a=1&b=2\n");
  EXPECT_EQ(ReadFile(dir_ + "/stdin"), "/dev/null\n");
  EXPECT_EQ(ReadFile(dir_ + "/stdout"), FdTarget("/proc/self/fd/1") + "\n");
}

TEST_F(StandIn, InheritsNoSocketOfOurs) {
  // A listening socket that reached the browser would keep the port taken
  // after the launcher has gone.
  int fd = socket(AF_INET, SOCK_STREAM, 0);  // no SOCK_CLOEXEC, as a server's may be
  ASSERT_GE(fd, 0);
  Error err = platform::OpenInBrowser(Script("opener", 0), kBrowserAddress);
  close(fd);
  EXPECT_FALSE(err) << err.text;
  EXPECT_EQ(ReadFile(dir_ + "/sockets"), "0\n");
}

TEST_F(StandIn, FailuresComeBackAsErrors) {
  std::string failing = Script("failing", 3);
  std::string not_executable = dir_ + "/plain";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  struct Case {
    std::string program;
    std::string text_has;
  };
  const Case cases[] = {
      {failing, "3"},
      {dir_ + "/missing", ""},
      {not_executable, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Error err = platform::OpenInBrowser(c.program, kBrowserAddress);
    EXPECT_TRUE(err) << c.program;
    EXPECT_NE(err.text.find(c.text_has), std::string::npos) << err.text;
  }
}

}  // namespace
