// Reads one request for the connection loop. The request line and header
// fields go straight into a Request, each field copied once; trailer fields
// and the body are counted and dropped, since no handler reads them. So a
// request costs about the bytes it sent, whatever its number of fields.
// Also the checks a request passes before a handler sees it.
#ifndef ZORV_HTTP_REQUEST_PARSER_H_
#define ZORV_HTTP_REQUEST_PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "http/handler.h"
#include "http/request_memory.h"
#include "http/timed_socket.h"

// A connection's read buffer: what has been read of requests and not yet
// parsed, counted in the connection's request memory.
using ReadBuffer = boost::beast::basic_flat_buffer<RequestAllocator<char>>;

// The most fields a request's header, or its trailer section, may have.
// Browsers send a few dozen; more gets 431, as for a header too large.
inline constexpr size_t kMaxFields = 256;
// The longest field name or value accepted; a longer one gets 431.
inline constexpr size_t kMaxFieldBytes = 65533;
// The largest request line plus header block accepted, as most servers
// allow; a larger one is answered 431.
inline constexpr uint32_t kMaxHeaderBytes = 1 << 20;
// What a connection's read buffer may hold. The parser needs a whole header
// block in it, and as whole a chunk-size line or trailer section of a
// chunked body; the margin lets it see the header bound crossed before the
// buffer is full.
inline constexpr size_t kMaxBufferBytes = kMaxHeaderBytes + (64 << 10);
// Handlers never read request bodies. Up to this much of one is read and
// dropped so that the connection can carry the next request; past it the
// connection is closed after the answer.
inline constexpr uint64_t kMaxDroppedBody = 256 << 10;
// A body sent with OPTIONS * has no meaning yet; less of it is worth reading.
inline constexpr uint64_t kMaxDroppedOptionsBody = 4 << 10;

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  // Fills `req` as the header is parsed, counting what it keeps in
  // `memory` until the parser goes; a header that does not fit is refused
  // as too large. `req` and `memory` must outlive the parser.
  RequestParser(Request& req, RequestMemory& memory) : req_(req), memory_(memory) {}
  ~RequestParser() override { memory_.Give(kept_); }

  // Counts `n` more bytes kept for the request until the parser goes; false
  // when there is no room for them.
  bool Keep(size_t n);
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
  RequestMemory& memory_;
  size_t kept_ = 0;  // bytes counted in `memory_`
  bool method_read_ = false;
  bool in_trailer_ = false;
  size_t fields_ = 0;  // in the current section
  uint64_t dropped_ = 0;
};

// Errors of the request's syntax, as opposed to the connection ending.
bool IsSyntaxError(const boost::beast::error_code& ec);

// Whether the first line read is a request line of some version other than
// HTTP/1.0 and HTTP/1.1, which the parser refuses: "HTTP/" digit "." digit
// at its end.
bool IsVersionLine(const ReadBuffer& buf);

// Whether the unparsed bytes of `buf` begin with the method HEAD, as the
// request line of a request not yet parsed would.
bool BeginsWithHead(const ReadBuffer& buf);

// Splits a request target into its path as sent and its raw query. The
// authority form of CONNECT has no path; the absolute form's path is what
// follows its authority. False for a target of no known form.
bool SplitTarget(std::string_view method, std::string_view target, std::string& raw_path,
                 std::string& query);

// Why a request is answered without reaching a handler.
struct Refusal {
  int status = 0;
  const char* detail = "";
};

// Completes the request that the parser has filled from a request header,
// or tells why it cannot be served. `continue_awaited` tells that the client
// holds its body back until told to send it. The target's path and query,
// split and decoded, are kept in the parser's count.
std::optional<Refusal> CompleteRequest(RequestParser& p, Request& req, bool& continue_awaited);

enum class BodyFate {
  kRead,             // read to its end (or there was none)
  kLeft,             // some or all of it is still on the connection
  kBroken,           // its chunked framing is malformed
  kLineTooLong,      // a chunk-size line does not fit the read buffer
  kTrailerTooLarge,  // nor does the trailer section, or one trailer field
  kNoRoom,           // the read buffer could not grow: the shared budget is spent
  kGone,             // the connection failed while reading it
};

// Reads and drops the rest of the request's body, up to `limit` bytes.
BodyFate DropBody(TimedSocket& socket, ReadBuffer& buf, RequestParser& p, uint64_t limit);

#endif  // ZORV_HTTP_REQUEST_PARSER_H_
