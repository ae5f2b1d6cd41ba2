// The plain-text answer every handler gives for a failure.
#ifndef ZORV_HTTP_ERROR_RESPONSE_H_
#define ZORV_HTTP_ERROR_RESPONSE_H_

#include <string_view>

#include "http/handler.h"

// The message of a 404, for a route or a file that is not there.
inline constexpr char kNotFoundMessage[] = "404 page not found";

// Answers `status` with `message` and a line feed as a plain-text body that
// browsers must not sniff. Headers set earlier stay; the length is this
// body's own.
void ErrorResponse(ResponseWriter& w, int status, std::string_view message);

#endif  // ZORV_HTTP_ERROR_RESPONSE_H_
