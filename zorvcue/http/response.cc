#include "http/response.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <utility>

#include <boost/asio/write.hpp>

#include "base/text.h"
#include "http/headers.h"
#include "http/http_date.h"

namespace {

bool BodyAllowed(int status) {
  if (status >= 100 && status <= 199) return false;
  return status != 204 && status != 304;
}

bool RequestHasToken(const Request& req, std::string_view token) {
  for (const auto& [name, value] : req.headers.fields()) {
    if (EqualsIgnoringCase(name, "Connection") && HasToken(value, token)) return true;
  }
  return false;
}

// A line break inside a name or value would let it end the header block
// early, so each becomes a blank.
void AppendField(std::string& out, std::string_view name, std::string_view value) {
  size_t start = out.size();
  out.append(name);
  out += ": ";
  out.append(TrimBlanks(value));
  for (size_t i = start; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
  }
  out += "\r\n";
}

}  // namespace

std::string_view StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
  }
  return "";
}

ReplyTo ReplyTo::For(const Request& r) {
  ReplyTo to;
  to.version = r.version;
  to.head = r.method == "HEAD";
  to.wants_close = RequestHasToken(r, "close");
  to.wants_keep_alive = r.version < 11 && RequestHasToken(r, "keep-alive");
  return to;
}

ReplyTo ReplyTo::Refusal(bool head) {
  ReplyTo to;
  to.head = head;
  to.wants_close = true;
  return to;
}

Response::Response(TimedSocket& socket, ReplyTo to, RequestMemory* memory)
    : socket_(socket), to_(to), memory_(memory) {}

Response::~Response() {
  if (memory_) memory_->Give(holding_);
}

bool Response::Hold(size_t bytes) {
  if (too_large_) return false;
  if (!memory_ || memory_->Take(bytes)) {
    if (memory_) holding_ += bytes;
    return true;
  }
  // Once the head has gone out the answer can only be cut short.
  if (framing_)
    failed_ = true;
  else
    too_large_ = true;
  return false;
}

void Response::SetContentLength(int64_t length) {
  if (status_ == 0) length_ = length < 0 ? -1 : length;
}

void Response::WriteHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
  // Changes after this point do not reach the client. Taken, not copied:
  // a header made of the request may be large.
  sent_ = std::move(headers_);
  headers_ = Headers();
  if (!BodyAllowed(status)) length_ = -1;
  // Framing is the server's business.
  sent_.Del("Content-Length");
  sent_.Del("Transfer-Encoding");
  if (status == 304) sent_.Del("Content-Type");
}

bool Response::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(200);
  if (failed_ || too_large_) return false;
  if (!BodyAllowed(status_)) return true;
  // A HEAD answer's body is counted, never sent, and only while the count
  // may still decide the length.
  if (to_.head && (length_ >= 0 || framing_)) return false;
  if (data.empty()) return true;
  written_ += static_cast<int64_t>(data.size());
  // Bytes beyond the declared length would be read as the next response.
  if (length_ >= 0 && written_ > length_) return false;
  if (to_.head) {
    if (written_ <= static_cast<int64_t>(kBodyBufferSize)) return true;
    SendHead(false, {}, {});
    return false;
  }
  if (framing_) return Send({}, data, {});
  if (length_ >= 0) return SendHead(false, data, {});
  if (held_.size() + data.size() <= kBodyBufferSize) {
    held_.append(data);
    return true;
  }
  std::string held = std::move(held_);
  held_.clear();
  return SendHead(false, held, data);
}

void Response::Finish() {
  if (status_ == 0) WriteHeader(200);
  if (failed_ || too_large_) return;
  if (!framing_) {
    SendHead(true, to_.head ? std::string_view() : std::string_view(held_), {});
    held_.clear();
    return;
  }
  if (framing_->chunked) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer("0\r\n\r\n", 5), ec);
    if (ec) failed_ = true;
  }
}

bool Response::MustClose() const {
  if (failed_ || too_large_ || !framing_ || framing_->close) return true;
  // A body shorter than declared leaves the client waiting for the rest.
  return !to_.head && framing_->length >= 0 && written_ != framing_->length;
}

Response::Framing Response::DecideFraming(bool complete) const {
  Framing f;
  const bool body = BodyAllowed(status_);
  f.length = length_;
  // A HEAD answer to which nothing was written may stand for a body of any
  // length, so it gets no length at all.
  if (body && f.length < 0 && complete && !(to_.head && written_ == 0))
    f.length = to_.head ? written_ : static_cast<int64_t>(held_.size());
  const bool delimited = to_.head || !body || f.length >= 0;

  if (to_.wants_keep_alive && delimited) {
    if (!sent_.Has("Connection")) f.connection = "keep-alive";
  } else if (to_.version < 11 || to_.wants_close) {
    f.close = true;
  }
  const bool handler_closes = HasToken(sent_.Get("Connection").value_or(""), "close");
  if (handler_closes || body_left_) f.close = true;
  if (!delimited) {
    // HTTP/1.0 has no chunks: the end of the body is the end of the
    // connection.
    if (to_.version >= 11)
      f.chunked = true;
    else
      f.close = true;
  }
  if (f.close && !handler_closes) {
    f.handler_connection_dropped = true;
    f.connection = to_.version >= 11 ? "close" : "";
  }
  return f;
}

size_t Response::HeadBound() const {
  // The status line and the server's own fields (Date, Content-Length,
  // Connection, Transfer-Encoding) take less than this.
  size_t bound = 256;
  for (const auto& [name, value] : sent_.fields()) bound += name.size() + value.size() + 4;
  return bound;
}

std::string Response::FormatHead(const Framing& f) const {
  std::string out;
  out.reserve(HeadBound());
  out += to_.version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  std::string_view text = StatusText(status_);
  if (text.empty()) {
    char line[48];
    std::snprintf(line, sizeof line, "%03d status code %d", status_, status_);
    out += line;
  } else {
    out += std::to_string(status_);
    out += ' ';
    out += text;
  }
  out += "\r\n";
  for (const auto& [name, value] : sent_.fields()) {
    if (f.handler_connection_dropped && EqualsIgnoringCase(name, "Connection")) continue;
    AppendField(out, name, value);
  }
  if (!sent_.Has("Date"))
    AppendField(out, "Date", FormatHttpDate(std::chrono::system_clock::now()));
  if (f.length >= 0) AppendField(out, "Content-Length", std::to_string(f.length));
  if (!f.connection.empty()) AppendField(out, "Connection", f.connection);
  if (f.chunked) AppendField(out, "Transfer-Encoding", "chunked");
  out += "\r\n";
  return out;
}

bool Response::SendHead(bool complete, std::string_view a, std::string_view b) {
  // The head may hold a copy of a large header; nothing has been sent yet
  // if there is no room for it.
  const size_t bound = HeadBound();
  if (!Hold(bound)) return false;
  framing_ = DecideFraming(complete);
  const bool sent = Send(FormatHead(*framing_), a, b);
  if (memory_) {
    memory_->Give(bound);
    holding_ -= bound;
  }
  return sent;
}

bool Response::Send(std::string_view head, std::string_view a, std::string_view b) {
  if (failed_) return false;
  char size_line[24];
  size_t body = a.size() + b.size();
  bool framed = framing_->chunked && body > 0;
  int size_len = framed ? std::snprintf(size_line, sizeof size_line, "%zx\r\n", body) : 0;
  std::array<boost::asio::const_buffer, 5> bufs = {
      boost::asio::buffer(head.data(), head.size()),
      boost::asio::buffer(size_line, static_cast<size_t>(size_len)),
      boost::asio::buffer(a.data(), a.size()),
      boost::asio::buffer(b.data(), b.size()),
      boost::asio::buffer("\r\n", framed ? 2 : 0),
  };
  // Asio's usual condition hands the system at most 64 KiB per call; a
  // whole page in one call lets the system take as much as it can.
  auto whole = [](const boost::system::error_code& ec, size_t) -> size_t {
    return ec ? 0 : std::numeric_limits<size_t>::max();
  };
  boost::system::error_code ec;
  boost::asio::write(socket_, bufs, whole, ec);
  if (ec) failed_ = true;
  return !failed_;
}
