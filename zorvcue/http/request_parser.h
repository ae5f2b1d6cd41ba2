// Reads one request for the connection loop. The request line and header
// fields go straight into a Request, each field copied once; trailer fields
// and the body are counted and dropped, since no handler reads them. So a
// request costs about the bytes it sent, whatever its number of fields.
#ifndef ZORV_HTTP_REQUEST_PARSER_H_
#define ZORV_HTTP_REQUEST_PARSER_H_

#include <cstddef>
#include <cstdint>

#include <boost/beast/http/basic_parser.hpp>

#include "http/handler.h"

// The most fields a request's header, or its trailer section, may have.
// Browsers send a few dozen; more gets 431, as for a header too large.
inline constexpr size_t kMaxFields = 256;
// The longest field name or value accepted; a longer one gets 431.
inline constexpr size_t kMaxFieldBytes = 65533;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `req` as the header is parsed; `req` must outlive the parser.
  explicit RequestParser(Request& req) : req_(req) {}

  // Whether the request line has been read, so that the method is known.
  bool method_read() const { return method_read_; }
  // Body bytes read and dropped so far.
  uint64_t dropped() const { return dropped_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<uint64_t>&, error_code&) override {}
  size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(uint64_t size, string_view, error_code&) override;
  size_t on_chunk_body_impl(uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& req_;
  bool method_read_ = false;
  bool in_trailer_ = false;
  size_t fields_ = 0;  // in the current section
  uint64_t dropped_ = 0;
};

#endif  // ZORV_HTTP_REQUEST_PARSER_H_
