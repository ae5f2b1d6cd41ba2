// The clean form of a "/"-separated path, judged by its text alone: what the
// dispatch compares a request path with, and what a file box resolves.
#ifndef ZORV_BASE_CLEAN_PATH_H_
#define ZORV_BASE_CLEAN_PATH_H_

#include <string>
#include <string_view>

// "/" in front, runs of "/" made one, "." segments removed, each ".." removed
// with the segment before it, and ".." above the root dropped. Only "/"
// separates segments. A "/" that ended the path is not kept (the root stays
// "/"); callers that want it put it back.
std::string CleanPath(std::string_view path);

#endif  // ZORV_BASE_CLEAN_PATH_H_
