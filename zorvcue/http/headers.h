// Header fields: an ordered list of names and values, searched without
// regard to letter case.
#ifndef ZORV_HTTP_HEADERS_H_
#define ZORV_HTTP_HEADERS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Header fields in the order they were set. Names compare without case.
class Headers {
 public:
  // The first value of `name`, or nothing.
  std::optional<std::string_view> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Whether the comma-separated list `value` holds `token`, ignoring case,
// as in "Connection: keep-alive, Upgrade".
bool HasToken(std::string_view value, std::string_view token);

#endif  // ZORV_HTTP_HEADERS_H_
