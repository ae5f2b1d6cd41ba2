#include "static_files.h"

#include <string>
#include <string_view>
#include <utility>

#include "base/clean_path.h"
#include "content_type.h"
#include "http/error_response.h"
#include "http/http_date.h"
#include "http/redirect.h"
#include "listing.h"
#include "preconditions.h"
#include "ranges.h"

namespace {

// Looking a file up holds copies of its name: the clean name and the
// index page's beside it, and what the box makes of them (its error text
// names the file; the directory box also copies it and joins it to its root),
// at most six at once.
constexpr size_t kNameCopies = 6;

// Closes the file object however the request ends.
struct Closer {
  void operator()(File* f) const {
    f->Close();
    delete f;
  }
};
using OpenFile = std::unique_ptr<File, Closer>;

// The last segment of a URL path, trailing slashes aside; "/" for the root.
std::string_view LastSegment(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return p;
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

void FileBoxError(ResponseWriter& w, const Error& err) {
  switch (err.kind) {
    case ErrKind::kNotFound: ErrorResponse(w, 404, kNotFoundMessage); return;
    case ErrKind::kPermission: ErrorResponse(w, 403, "403 Forbidden"); return;
    default: ErrorResponse(w, 500, "500 Internal Server Error");
  }
}

// Reads up to `len` bytes, stopping early only at the end or on an error.
size_t ReadUpTo(File& f, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ReadResult rr = f.Read(buf + got, len - got);
    got += rr.n;
    if (rr.eof || rr.err || rr.n == 0) break;
  }
  return got;
}

void ServeContent(ResponseWriter& w, const Request& r, File& f, const StatRecord& st) {
  if (!IsZeroTime(st.mtime)) w.header().Set("Last-Modified", FormatHttpDate(st.mtime));

  PreconditionResult pre = CheckPreconditions(r, st.mtime);
  if (pre.condition == Condition::kNotModified) {
    WriteNotModified(w);
    return;
  }
  if (pre.condition == Condition::kFailed) {
    w.WriteHeader(412);
    return;
  }

  std::string type = ContentTypeByExtension(ExtensionOf(st.name));
  if (type.empty()) {
    char buf[kSniffLength];
    size_t n = ReadUpTo(f, buf, sizeof buf);
    type = SniffContentType(std::string_view(buf, n));
    if (f.Seek(0, Whence::kStart).err) {
      ErrorResponse(w, 500, "seeker can't seek");
      return;
    }
  }
  w.header().Set("Content-Type", type);

  if (st.size < 0) {
    ErrorResponse(w, 500, "negative content size computed");
    return;
  }
  std::string_view range;
  if (pre.honour_range) range = r.headers.Get("Range").value_or("");
  SendContent(w, f, st.size, type, range);
}

}  // namespace

StaticFiles::StaticFiles(std::shared_ptr<const FileBox> box) : box_(std::move(box)) {}

void StaticFiles::Serve(ResponseWriter& w, const Request& r) const {
  const std::string& p = r.path;
  if (p.ends_with("/index.html")) {
    Redirect(w, r, "./", RedirectPage::kNone);
    return;
  }
  // Cleaned here, whoever routed the request: CONNECT reaches the handler with
  // its path as sent. The redirects below answer the path the client wrote.
  if (!w.Hold(kNameCopies * (p.size() + 16))) return;
  const std::string name = CleanPath(p);

  Result<std::unique_ptr<File>> opened = box_->Open(name);
  if (opened.err || !opened.value) {
    FileBoxError(w, opened.err);
    return;
  }
  OpenFile f(opened.value.release());
  Result<StatRecord> st = f->Stat();
  if (st.err) {
    FileBoxError(w, st.err);
    return;
  }

  bool slash = !p.empty() && p.back() == '/';
  if (st.value.is_dir && !slash) {
    Redirect(w, r, std::string(LastSegment(p)) + "/", RedirectPage::kNone);
    return;
  }
  if (!st.value.is_dir && slash) {
    std::string_view base = LastSegment(p);
    if (base == "/") base = "";
    Redirect(w, r, "../" + std::string(base), RedirectPage::kNone);
    return;
  }

  OpenFile index;
  if (st.value.is_dir) {
    std::string index_name = name == "/" ? "/index.html" : name + "/index.html";
    Result<std::unique_ptr<File>> idx = box_->Open(index_name);
    if (!idx.err && idx.value) {
      OpenFile candidate(idx.value.release());
      if (Result<StatRecord> ist = candidate->Stat(); !ist.err) {
        index = std::move(candidate);
        st = std::move(ist);
      }
    }
  }
  File& file = index ? *index : *f;

  if (st.value.is_dir) {
    if (NotModifiedSince(r, st.value.mtime)) {
      WriteNotModified(w);
      return;
    }
    w.header().Set("Last-Modified", FormatHttpDate(st.value.mtime));
    SendListing(w, file);
    return;
  }
  ServeContent(w, r, file, st.value);
}
