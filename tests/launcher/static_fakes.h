// A file box held in a map, a response writer that records what it is
// given, and a reader of multipart/byteranges bodies, for testing handlers.
#ifndef ZORV_TESTS_STATIC_FAKES_H_
#define ZORV_TESTS_STATIC_FAKES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "box/filebox.h"
#include "http/handler.h"

// Named apart so that other test files may have fakes of their own.
namespace statictest {

// Records what a handler answers; the declared length shows as the
// Content-Length header the client would see.
struct RecordingWriter : ResponseWriter {
  Headers headers;
  int status = 0;
  std::string body;
  int writes = 0;            // writes taken
  int attempts = 0;          // writes asked for, taken or not
  bool client_gone = false;  // when set, Write refuses everything
  // Answers HEAD, as the server does: no body is kept, and none is wanted
  // once the length is declared.
  bool head = false;
  std::vector<size_t> write_sizes;

  Headers& header() override { return headers; }
  void SetContentLength(int64_t length) override {
    if (status != 0) return;
    if (length < 0) {
      headers.Del("Content-Length");
    } else {
      headers.Set("Content-Length", std::to_string(length));
    }
  }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  bool Write(std::string_view data) override {
    if (status == 0) status = 200;
    bool wanted = !client_gone && !(head && headers.Has("Content-Length"));
    if (data.empty()) return wanted;
    ++attempts;
    if (!wanted || head) return wanted;
    ++writes;
    write_sizes.push_back(data.size());
    body.append(data);
    return true;
  }
  std::string Get(std::string_view name) const {
    return std::string(headers.Get(name).value_or("<none>"));
  }
};

// One name of the fake box and how it behaves.
struct FakeEntry {
  std::string content;
  bool is_dir = false;
  Time mtime{};
  std::vector<std::string> children;  // names of entries, for List
  ErrKind open_error = ErrKind::kNone;
  bool stat_fails = false;
  bool list_fails = false;
  bool seek_fails = false;
  bool in_memory = true;  // whether Memory() hands out the content
};

// Shared by the connection threads of a box served over loopback.
struct FakeStats {
  std::atomic<int> opens = 0;
  std::atomic<int> closes = 0;
  std::atomic<int> max_read = 0;  // the largest read asked of a file
};

class FakeFile : public File {
 public:
  FakeFile(const FakeEntry& e, std::string name, std::vector<StatRecord> children, FakeStats* stats)
      : e_(e), name_(std::move(name)), children_(std::move(children)), stats_(stats) {}

  Result<StatRecord> Stat() override {
    if (e_.stat_fails) return Error::Other("stat failed");
    return Record(e_, name_);
  }
  ReadResult Read(char* buf, size_t len) override {
    int asked = static_cast<int>(std::min<size_t>(len, INT_MAX));
    int most = stats_->max_read;
    while (most < asked && !stats_->max_read.compare_exchange_weak(most, asked)) {
    }
    ReadResult r;
    if (e_.is_dir) {
      r.err = Error::Other("read " + name_ + ": is a directory");
      return r;
    }
    if (pos_ >= e_.content.size()) {
      r.eof = true;
      return r;
    }
    r.n = std::min(len, e_.content.size() - pos_);
    std::copy_n(e_.content.data() + pos_, r.n, buf);
    pos_ += r.n;
    return r;
  }
  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (e_.seek_fails) return Error::Other("seek " + name_ + ": broken");
    int64_t base = whence == Whence::kStart     ? 0
                   : whence == Whence::kCurrent ? static_cast<int64_t>(pos_)
                                                : static_cast<int64_t>(e_.content.size());
    if (base + offset < 0) return Error::Other("negative position");
    pos_ = static_cast<size_t>(base + offset);
    return static_cast<int64_t>(pos_);
  }
  Result<std::vector<StatRecord>> List(int) override {
    if (e_.list_fails) return Error::Other("list " + name_ + ": broken");
    return children_;
  }
  Error Close() override {
    ++stats_->closes;
    return {};
  }
  const std::string* Memory() const override {
    return e_.in_memory && !e_.is_dir ? &e_.content : nullptr;
  }

  static StatRecord Record(const FakeEntry& e, const std::string& name) {
    StatRecord s;
    s.name = name;
    s.size = static_cast<int64_t>(e.content.size());
    s.mtime = e.mtime;
    s.is_dir = e.is_dir;
    return s;
  }

 private:
  const FakeEntry& e_;
  std::string name_;
  std::vector<StatRecord> children_;
  FakeStats* stats_;
  size_t pos_ = 0;
};

// Names are full paths such as "/" and "/sub/a.txt".
class FakeBox : public FileBox {
 public:
  std::map<std::string, FakeEntry> entries;
  mutable FakeStats stats;

  FakeEntry& AddDir(const std::string& path, Time mtime = {}) {
    FakeEntry& e = entries[path];
    e.is_dir = true;
    e.mtime = mtime;
    return e;
  }
  FakeEntry& AddFile(const std::string& path, std::string content, Time mtime = {}) {
    FakeEntry& e = entries[path];
    e.content = std::move(content);
    e.mtime = mtime;
    return e;
  }

  Result<std::unique_ptr<File>> Open(std::string_view name) const override {
    auto it = entries.find(std::string(name));
    if (it == entries.end()) return Error::NotFound("open " + std::string(name));
    const FakeEntry& e = it->second;
    if (e.open_error != ErrKind::kNone) return Error(e.open_error, "open failed");
    std::vector<StatRecord> children;
    for (const std::string& c : e.children) {
      std::string full = (name == "/" ? "" : std::string(name)) + "/" + c;
      auto ci = entries.find(full);
      if (ci != entries.end()) children.push_back(FakeFile::Record(ci->second, c));
    }
    ++stats.opens;
    std::string base(name.substr(name.rfind('/') + 1));
    return std::unique_ptr<File>(
        new FakeFile(e, base.empty() ? "box" : base, std::move(children), &stats));
  }
};

struct RangePart {
  std::string content_range;
  std::string content_type;
  std::string data;
};

// Reads a multipart/byteranges body back, checking its framing as it goes.
inline std::vector<RangePart> ParseMultipart(const std::string& body, const std::string& boundary) {
  std::vector<RangePart> parts;
  const std::string delim = "--" + boundary;
  size_t at = 0;
  auto expect = [&](const std::string& s) {
    EXPECT_EQ(body.compare(at, s.size(), s), 0) << "expected " << s << " at " << at;
    at += s.size();
  };
  expect(delim + "\r\n");
  for (;;) {
    RangePart p;
    size_t end = body.find("\r\n\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "part headers never end";
      return parts;
    }
    std::string head = body.substr(at, end + 2 - at);
    at = end + 4;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(head, m,
                                 std::regex("Content-Range: (bytes (\\d+)-(\\d+)/\\d+)\r\n"
                                            "Content-Type: ([^\r]*)\r\n")))
        << head;
    if (m.empty()) return parts;
    p.content_range = m[1];
    p.content_type = m[4];
    size_t len = std::stoul(m[3]) - std::stoul(m[2]) + 1;
    p.data = body.substr(at, len);
    at += len;
    parts.push_back(p);
    expect("\r\n" + delim);
    if (body.compare(at, 4, "--\r\n") == 0) {
      at += 4;
      break;
    }
    expect("\r\n");
  }
  EXPECT_EQ(at, body.size()) << "bytes after the closing delimiter";
  return parts;
}

inline Request MakeRequest(std::string method, std::string path, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.path = path;
  r.raw_path = path;
  r.query = query;
  r.target = query.empty() ? path : path + "?" + query;
  return r;
}

}  // namespace statictest

#endif  // ZORV_TESTS_STATIC_FAKES_H_
