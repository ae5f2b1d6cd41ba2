#include "log.h"

#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

std::tm MakeTm(int year, int mon, int mday, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(FormatLogLine, StampMessageAndOneLineFeed) {
  struct Case {
    std::tm when;
    std::string msg;
    std::string want;
  };
  const Case cases[] = {
      {MakeTm(2019, 4, 9, 11, 9, 34), "hello", "2019/04/09 11:09:34 hello\n"},
      // A message that brings its own line feed gets no second one.
      {MakeTm(2019, 4, 9, 11, 9, 34), "hello\n", "2019/04/09 11:09:34 hello\n"},
      {MakeTm(2019, 4, 9, 11, 9, 34), "", "2019/04/09 11:09:34 \n"},
      {MakeTm(2019, 4, 9, 11, 9, 34), "\n", "2019/04/09 11:09:34 \n"},
      // Only the last line feed counts; inner ones stay.
      {MakeTm(2019, 4, 9, 11, 9, 34), "a\nb", "2019/04/09 11:09:34 a\nb\n"},
      {MakeTm(2019, 4, 9, 11, 9, 34), "two\n\n", "2019/04/09 11:09:34 two\n\n"},
      // Every field zero-padded; hours run 00 to 23.
      {MakeTm(5, 1, 2, 0, 0, 0), "x", "0005/01/02 00:00:00 x\n"},
      {MakeTm(2024, 12, 31, 23, 59, 59), "x", "2024/12/31 23:59:59 x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatLogLine(c.when, c.msg), c.want) << "message: " << c.msg;
  }
}

// Sets the process's time zone for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    if (old) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string saved_;
};

TEST(LocalTime, FollowsTheProcessTimeZone) {
  struct Case {
    const char* zone;
    std::time_t t;
    std::string want;
  };
  const Case cases[] = {
      {"UTC0", 0, "1970/01/01 00:00:00 \n"},
      {"UTC0", 1554808174, "2019/04/09 11:09:34 \n"},
      {"<+0530>-5:30", 0, "1970/01/01 05:30:00 \n"},
      {"<-08>8", 0, "1969/12/31 16:00:00 \n"},
      // Summer time where the zone's rules say so.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1554808174, "2019/04/09 13:09:34 \n"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1575890974, "2019/12/09 12:29:34 \n"},
  };
  for (const Case& c : cases) {
    TimeZone zone(c.zone);
    EXPECT_EQ(FormatLogLine(platform::LocalTime(c.t), ""), c.want) << c.zone << " " << c.t;
  }
}

// Sends standard error into a pipe, drained by a thread of its own, for the
// life of the object. A pipe splits writes larger than its atomic size, so
// lines written piecemeal or without the lock would show up torn.
class StderrToPipe {
 public:
  StderrToPipe() {
    int fds[2];
    if (pipe(fds) != 0) abort();
    fflush(stderr);
    saved_ = dup(2);
    dup2(fds[1], 2);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) out_.append(buf, static_cast<size_t>(n));
      close(fd);
    });
  }
  // Restores standard error and gives everything written meanwhile.
  std::string Finish() {
    dup2(saved_, 2);
    close(saved_);
    reader_.join();
    return out_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::string out_;
};

TEST(LogLine, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // Long lines make a torn write likely if lines were written piecemeal.
  const std::string pad(20000, 'p');
  StderrToPipe capture;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &pad] {
        for (int i = 0; i < kLines; ++i)
          LogLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + pad);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  const std::string out = capture.Finish();
  const std::regex head_re(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} thread (\d+) line (\d+) )");
  std::vector<int> next(kThreads, 0);
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_GT(line.size(), pad.size()) << line.substr(0, 80);
    const std::string head = line.substr(0, line.size() - pad.size());
    ASSERT_EQ(line.substr(head.size()), pad) << head;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(head, m, head_re)) << head;
    int t = std::stoi(m[1]);
    // Each thread's own lines keep their order.
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(FatalDeathTest, WritesOneLineAndExitsWithOne) {
  // The message's own line feed is not doubled, and nothing follows.
  EXPECT_EXIT(Fatal("error opening things: gone\n"), testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
              "error opening things: gone\n$");
}

}  // namespace
