#include "http/request_parser.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "base/text.h"
#include "http/headers.h"
#include "http/url_escape.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// What keeping a field costs besides its name and value: the strings'
// own records and the list's.
constexpr size_t kFieldOverhead = 96;

std::string_view View(boost::beast::string_view s) { return {s.data(), s.size()}; }

// The bytes read and not yet parsed.
std::string_view Unparsed(const ReadBuffer& buf) {
  return {static_cast<const char*>(buf.data().data()), buf.data().size()};
}

// Whether the unparsed bytes of a chunked body begin with its last chunk,
// so that what follows is the trailer section: an optional line end, one
// or more "0" and a whole line.
bool InTrailer(const ReadBuffer& buf) {
  std::string_view data = Unparsed(buf);
  if (data.starts_with("\r\n")) data.remove_prefix(2);
  size_t zeros = data.find_first_not_of('0');
  return zeros != 0 && zeros != std::string_view::npos &&
         data.find("\r\n", zeros) != std::string_view::npos;
}

}  // namespace

bool RequestParser::Keep(size_t n) {
  if (!memory_.Take(n)) return false;
  kept_ += n;
  return true;
}

void RequestParser::on_request_impl(http::verb, string_view method, string_view target, int version,
                                    error_code& ec) {
  if (!Keep(method.size() + target.size())) {
    ec = http::error::header_limit;
    return;
  }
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
  if (in_trailer_) return;
  if (!Keep(name.size() + value.size() + kFieldOverhead)) {
    ec = http::error::header_limit;
    return;
  }
  req_.headers.Add(View(name), View(value));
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

bool IsSyntaxError(const error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_buffer;
}

bool IsVersionLine(const ReadBuffer& buf) {
  std::string_view data = Unparsed(buf);
  size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos || eol < 9) return false;
  std::string_view v = data.substr(eol - 9, 9);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return v.starts_with(" HTTP/") && digit(v[6]) && v[7] == '.' && digit(v[8]);
}

bool BeginsWithHead(const ReadBuffer& buf) { return Unparsed(buf).starts_with("HEAD "); }

bool SplitTarget(std::string_view method, std::string_view target, std::string& raw_path,
                 std::string& query) {
  raw_path.clear();
  query.clear();
  if (target == "*") {
    // Filled rather than copied from a literal, which GCC 12 at -O3 takes
    // for an overlapping copy (-Wrestrict).
    raw_path.assign(1, '*');
    return true;
  }
  if (target.empty()) return false;
  if (target[0] != '/' && method == "CONNECT") return true;
  std::string_view rest = target;
  if (target[0] != '/') {
    size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
      char c = target[i];
      bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return false;
    }
    rest = target.substr(colon + 1);
  }
  size_t mark = rest.find('?');
  if (mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (target[0] != '/') {
    // After the scheme: "//" and an authority, then the path; without "//"
    // the rest is opaque and there is no path.
    if (!rest.starts_with("//")) return true;
    size_t slash = rest.find('/', 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  raw_path = rest;
  return true;
}

std::optional<Refusal> CompleteRequest(RequestParser& p, Request& req, bool& continue_awaited) {
  int hosts = 0, codings = 0;
  std::string_view coding, expect;
  for (const auto& [name, value] : req.headers.fields()) {
    if (EqualsIgnoringCase(name, "Host")) ++hosts;
    if (EqualsIgnoringCase(name, "Transfer-Encoding")) ++codings, coding = TrimBlanks(value);
    if (EqualsIgnoringCase(name, "Expect")) expect = TrimBlanks(value);
  }
  if (hosts > 1) return Refusal{400, "too many Host headers"};
  if (hosts == 0 && req.version >= 11) return Refusal{400, "missing required Host header"};
  // HTTP/1.0 has no transfer codings; a message that names one cannot be
  // framed safely.
  if (codings > 0 && req.version < 11) return Refusal{400, "transfer encoding in HTTP/1.0"};
  if (codings > 1 || (codings == 1 && !EqualsIgnoringCase(coding, "chunked")))
    return Refusal{501, "unsupported transfer encoding"};
  // The path and query as sent are parts of the target, and the decoded
  // path is no longer than the path as sent: twice the target in all.
  if (!p.Keep(2 * req.target.size())) return Refusal{431};
  if (!SplitTarget(req.method, req.target, req.raw_path, req.query))
    return Refusal{400, "malformed request target"};
  Result<std::string> path = PercentDecodePath(req.raw_path);
  if (!path.ok()) return Refusal{400, "invalid URL escape"};
  req.path = std::move(path.value);
  bool wants_continue = !expect.empty() && HasToken(expect, "100-continue");
  if (!expect.empty() && !wants_continue) return Refusal{417};
  continue_awaited = wants_continue && req.version >= 11 && !p.is_done();
  return std::nullopt;
}

BodyFate DropBody(TimedSocket& socket, ReadBuffer& buf, RequestParser& p, uint64_t limit) {
  if (p.is_done()) return BodyFate::kRead;
  if (auto n = p.content_length(); n && *n > limit) return BodyFate::kLeft;
  while (!p.is_done()) {
    error_code ec;
    http::read_some(socket, buf, p, ec);
    if (ec == http::error::buffer_overflow) {
      // The buffer at its bound, or its allocation refused for the budget.
      if (buf.size() < buf.max_size()) return BodyFate::kNoRoom;
      return InTrailer(buf) ? BodyFate::kTrailerTooLarge : BodyFate::kLineTooLong;
    }
    // Too many trailer fields, or one too long.
    if (ec == http::error::header_limit) return BodyFate::kTrailerTooLarge;
    // A body that takes too long is left unread; the answer still goes out.
    if (ec == asio::error::timed_out) return BodyFate::kLeft;
    if (ec) return IsSyntaxError(ec) ? BodyFate::kBroken : BodyFate::kGone;
    if (p.dropped() > limit) return BodyFate::kLeft;
  }
  return BodyFate::kRead;
}
