// A response writer for the fuzz targets: it keeps what a handler answers,
// with the declared length as the Content-Length header a client would see.
#ifndef ZORV_FUZZ_RECORDER_H_
#define ZORV_FUZZ_RECORDER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "http/handler.h"

class Recorder : public ResponseWriter {
 public:
  Headers& header() override { return headers_; }
  void SetContentLength(int64_t length) override {
    if (status_ != 0) return;
    if (length < 0) {
      headers_.Del("Content-Length");
    } else {
      headers_.Set("Content-Length", std::to_string(length));
    }
  }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status, sent_ = headers_;
  }
  // HEAD, as the server answers it: the body is never kept, nor wanted once
  // its length is declared.
  bool Write(std::string_view data) override {
    WriteHeader(200);
    if (head_) return !sent_.Has("Content-Length");
    body_.append(data);
    return true;
  }

  bool head_ = false;
  int status_ = 0;
  Headers headers_;  // as the handler builds them
  Headers sent_;     // as they stood when the status was written
  std::string body_;
};

#endif  // ZORV_FUZZ_RECORDER_H_
