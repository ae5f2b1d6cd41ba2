// File paths cleaned by their text alone, by the rules of either system's
// names. Both sets of rules are kept free of any system call so that each is
// checked on every system; the platform's CleanFilePath picks its own.
#ifndef ZORV_PLATFORM_CLEAN_FILE_PATH_H_
#define ZORV_PLATFORM_CLEAN_FILE_PATH_H_

#include <string>
#include <string_view>

namespace platform {

// kPosix: "/" separates. kWindows: "/" and "\" both separate and "\" is
// written, and a drive ("C:") or share ("\\server\share") in front stays as
// it is but for its separators.
enum class PathStyle { kPosix, kWindows };

// `path` without "." components, doubled separators or ".." components that
// follow a name; ".." at the root is dropped. "." when nothing is left.
std::string CleanFilePathAs(std::string_view path, PathStyle style);

}  // namespace platform

#endif  // ZORV_PLATFORM_CLEAN_FILE_PATH_H_
