#include "preconditions.h"

#include <optional>
#include <string_view>

#include "base/text.h"
#include "http/http_date.h"

namespace {

bool IsGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// A header's value; an empty value counts as no header.
std::optional<std::string_view> NonEmpty(const Request& r, std::string_view name) {
  std::optional<std::string_view> v = r.headers.Get(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// One entity tag, "..." or W/"...", at the start of `s`; empty when there
// is none. `rest` is what follows it.
std::string_view ScanEtag(std::string_view s, std::string_view& rest) {
  s = TrimBlanksAndLineEnds(s);
  size_t start = s.starts_with("W/") ? 2 : 0;
  if (s.size() < start + 2 || s[start] != '"') return {};
  for (size_t i = start + 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// Whether a list of entity tags reaches "*" before it ends or stops making
// sense. Since no tag can match, "*" is the only way for the list to match.
bool ListMatchesAny(std::string_view list) {
  for (;;) {
    list = TrimBlanksAndLineEnds(list);
    if (list.empty()) return false;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list[0] == '*') return true;
    std::string_view rest;
    if (ScanEtag(list, rest).empty()) return false;
    list = rest;
  }
}

// A date condition's header, parsed, when it counts against `mtime`.
std::optional<int64_t> DateHeader(const Request& r, std::string_view name, Time mtime) {
  std::optional<std::string_view> v = NonEmpty(r, name);
  if (!v || IsZeroTime(mtime)) return std::nullopt;
  return ParseHttpDate(*v);
}

bool IfRangeHolds(const Request& r, Time mtime) {
  std::optional<std::string_view> v = NonEmpty(r, "If-Range");
  if (!v) return true;
  std::string_view rest;
  if (!ScanEtag(*v, rest).empty()) return false;
  if (IsZeroTime(mtime)) return false;
  std::optional<int64_t> date = ParseHttpDate(*v);
  return date && *date == UnixSeconds(mtime);
}

}  // namespace

bool IsZeroTime(Time t) { return t == Time{}; }

bool NotModifiedSince(const Request& r, Time mtime) {
  if (!IsGetOrHead(r) || NonEmpty(r, "If-None-Match")) return false;
  std::optional<int64_t> date = DateHeader(r, "If-Modified-Since", mtime);
  return date && UnixSeconds(mtime) <= *date;
}

PreconditionResult CheckPreconditions(const Request& r, Time mtime) {
  PreconditionResult result;
  if (std::optional<std::string_view> im = NonEmpty(r, "If-Match")) {
    if (!ListMatchesAny(*im)) {
      result.condition = Condition::kFailed;
      return result;
    }
  } else if (std::optional<int64_t> date = DateHeader(r, "If-Unmodified-Since", mtime)) {
    if (UnixSeconds(mtime) > *date) {
      result.condition = Condition::kFailed;
      return result;
    }
  }
  if (std::optional<std::string_view> inm = NonEmpty(r, "If-None-Match")) {
    if (ListMatchesAny(*inm)) {
      result.condition = IsGetOrHead(r) ? Condition::kNotModified : Condition::kFailed;
      return result;
    }
  } else if (NotModifiedSince(r, mtime)) {
    result.condition = Condition::kNotModified;
    return result;
  }
  result.honour_range =
      NonEmpty(r, "Range").has_value() && (!IsGetOrHead(r) || IfRangeHolds(r, mtime));
  return result;
}

void WriteNotModified(ResponseWriter& w) {
  Headers& h = w.header();
  h.Del("Content-Type");
  h.Del("Content-Encoding");
  w.SetContentLength(-1);  // a 304 has no body, whatever was declared
  w.WriteHeader(304);
}
