// Lexical cleaning of file paths, by either system's rules.
#include "platform/clean_file_path.h"

#include <vector>

namespace platform {

namespace {

// The length of the drive ("C:") or share ("\\server\share") that `path`
// starts with, or 0.
size_t WindowsVolumeLength(std::string_view path) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.size() < 3 || !sep(path[0]) || !sep(path[1]) || sep(path[2])) return 0;
  size_t volume = 2;
  // Past the two leading separators, takes the server name and its separator, then the share name:
  // "\\server\share\x" stops at 14, before the third separator.
  for (int parts = 0; parts < 2 && volume < path.size(); ++parts) {
    while (volume < path.size() && !sep(path[volume])) ++volume;
    if (parts == 0 && volume < path.size()) ++volume;
  }
  return volume;
}

}  // namespace

std::string CleanFilePathAs(std::string_view path, PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  auto sep = [windows](char c) { return c == '/' || (windows && c == '\\'); };
  const char kSep = windows ? '\\' : '/';
  size_t volume = windows ? WindowsVolumeLength(path) : 0;

  std::string out(path.substr(0, volume));
  for (char& c : out) {
    if (sep(c)) c = kSep;
  }
  path.remove_prefix(volume);
  // Decided after the volume is cut off, so "C:\a" counts as rooted and "C:a" does not.
  const bool rooted = !path.empty() && sep(path[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && sep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !sep(path[i])) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    // A ".." removes the name before it. With nothing left to remove, a relative path keeps it and
    // a rooted one drops it. For example, "a/../../b" becomes "../b", while "/../b" becomes "/b".
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);
    }
  }
  if (rooted) out += kSep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += kSep;
    out += parts[k];
  }
  // An empty input, or one like "a/..", gives "."; a lone volume such as "C:" is not empty and
  // stays as it is.
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace platform
