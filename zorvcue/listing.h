// The HTML listing of a directory that has no index page.
#ifndef ZORV_LISTING_H_
#define ZORV_LISTING_H_

#include <string>
#include <vector>

#include "box/filebox.h"
#include "http/handler.h"

// "<pre>", one link per entry in the byte order of the names (directories
// with a "/" after the name), "</pre>".
std::string ListingBody(std::vector<StatRecord> entries);

// Lists `dir` and answers with the listing, or logs the failure and answers
// 500 when the entries cannot be had.
void SendListing(ResponseWriter& w, File& dir);

#endif  // ZORV_LISTING_H_
