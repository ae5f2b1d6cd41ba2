// Errors are values: every fallible call hands back an Error, empty on success.
#ifndef ZORV_BASE_ERROR_H_
#define ZORV_BASE_ERROR_H_

#include <string>
#include <string_view>
#include <utility>

enum class ErrKind {
  kNone,        // success
  kNotFound,    // the name does not exist
  kPermission,  // access denied
  kOther,       // anything else
};

struct Error {
  ErrKind kind = ErrKind::kNone;
  std::string text;

  Error() = default;
  Error(ErrKind k, std::string t) : kind(k), text(std::move(t)) {}
  static Error Other(std::string t) { return Error(ErrKind::kOther, std::move(t)); }
  static Error NotFound(std::string t) { return Error(ErrKind::kNotFound, std::move(t)); }

  explicit operator bool() const { return kind != ErrKind::kNone; }
};

// A value or the error that prevented it.
template <class T>
struct Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}
  Result(Error e) : err(std::move(e)) {}
  bool ok() const { return !err; }
};

// The failure of operation `op` on the file `name`, as in "read index.html:
// file is closed"; a cause that is an error keeps its kind.
inline Error FileOpError(std::string_view op, std::string_view name, std::string_view cause) {
  return Error::Other(std::string(op) + " " + std::string(name) + ": " + std::string(cause));
}
inline Error FileOpError(std::string_view op, std::string_view name, const Error& cause) {
  return Error(cause.kind, std::string(op) + " " + std::string(name) + ": " + cause.text);
}

#endif  // ZORV_BASE_ERROR_H_
