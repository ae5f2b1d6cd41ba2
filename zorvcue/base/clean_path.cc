#include "base/clean_path.h"

// Built in place, a ".." taking back the segment before it, so that cleaning
// holds no more than the clean form: a list of segments would cost many
// times a path of short ones.
std::string CleanPath(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 1);
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.resize(out.rfind('/'));
      continue;
    }
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  return out;
}
