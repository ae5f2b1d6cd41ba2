// Header fields: an ordered list searched without regard to letter case.
#include "http/headers.h"

#include <algorithm>

#include "base/text.h"

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (EqualsIgnoringCase(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

void Headers::Set(std::string_view name, std::string_view value) {
  // The field keeps the place of its first value, so that replacing a value
  // does not reorder what is sent.
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const auto& f) { return EqualsIgnoringCase(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(name, value);
    return;
  }
  first->first.assign(name);
  first->second.assign(value);
  fields_.erase(std::remove_if(first + 1, fields_.end(),
                               [&](const auto& f) { return EqualsIgnoringCase(f.first, name); }),
                fields_.end());
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualsIgnoringCase(f.first, name); }),
                fields_.end());
}

bool HasToken(std::string_view value, std::string_view token) {
  for (;;) {
    size_t comma = value.find(',');
    if (EqualsIgnoringCase(TrimBlanks(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}
