// The site icon: one small transparent PNG image, the same for every request.
#ifndef ZORV_FAVICON_H_
#define ZORV_FAVICON_H_

#include <string>

#include "http/handler.h"

// The image's bytes, built once when the program starts.
const std::string& FaviconImage();

// Answers every request with the image, 200, whatever its method or
// conditional and range headers.
void Favicon(ResponseWriter& w, const Request& r);

#endif  // ZORV_FAVICON_H_
