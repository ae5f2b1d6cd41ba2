#include "launch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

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
        << "printf '%s\\n' \"$#\" \"$@\" > '" << dir_
        << "/args'\n"
        // Read before any redirection of the shell's own can get in the way.
        << "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
        << "echo \"$in\" > '" << dir_ << "/stdin'\n"
        << "echo \"$out\" > '" << dir_ << "/stdout'\n"
        << "for f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c '^socket:' > '" << dir_
        << "/sockets'\n"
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
