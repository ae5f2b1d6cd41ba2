// The plain-text answer every handler gives for a failure.
#ifndef ZORV_ERROR_RESPONSE_H_
#define ZORV_ERROR_RESPONSE_H_

#include <string_view>

#include "http.h"

// Answers `status` with `message` and a line feed as a plain-text body that
// browsers must not sniff. Headers set earlier stay, except a Content-Length,
// which belonged to the body this answer replaces.
void ErrorResponse(ResponseWriter& w, int status, std::string_view message);

#endif  // ZORV_ERROR_RESPONSE_H_
