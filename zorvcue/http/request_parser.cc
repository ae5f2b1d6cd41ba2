#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>

namespace http = boost::beast::http;

namespace {

std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

}  // namespace

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version,
                                    error_code&) {
  req_.method = View(method);
  req_.target = View(target);
  req_.version = version == 10 ? 10 : 11;
  method_read_ = true;
}

void RequestParser::on_field_impl(http::field, string_view name, string_view value,
                                  error_code& ec) {
  if (++fields_ > kMaxFields || name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
    ec = http::error::header_limit;
    return;
  }
  if (!in_trailer_) req_.headers.Add(View(name), View(value));
}

size_t RequestParser::on_body_impl(string_view body, error_code&) {
  dropped_ += body.size();
  return body.size();
}

void RequestParser::on_chunk_header_impl(uint64_t size, string_view, error_code&) {
  // The last chunk: what follows is the trailer section, counted afresh.
  if (size == 0 && !in_trailer_) {
    in_trailer_ = true;
    fields_ = 0;
  }
}

size_t RequestParser::on_chunk_body_impl(uint64_t, string_view body, error_code&) {
  dropped_ += body.size();
  return body.size();
}
