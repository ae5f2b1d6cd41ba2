// Giving freed memory back to the system once connections that grew large
// buffers, or the last of them all, have ended: without it the allocator
// keeps what a burst of big requests took, long after they are gone.
#ifndef ZORV_HTTP_TRIM_H_
#define ZORV_HTTP_TRIM_H_

// Asks for the memory the allocator holds free to be given back soon, on a
// thread of its own so that no connection waits for it, and at most once a
// second however often it is asked.
void TrimMemorySoon();

#endif  // ZORV_HTTP_TRIM_H_
