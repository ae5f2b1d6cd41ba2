// The HTTP/1.x listener: one dual-stack socket, one thread per connection.
#ifndef ZORV_SERVER_H_
#define ZORV_SERVER_H_

#include <cstdint>
#include <memory>

#include "error.h"
#include "http.h"

class Listener {
 public:
  // Listens on every local address at `port` (0 picks a free one).
  // The error text reads like "listen tcp :8080: bind: address already in use".
  static Result<std::unique_ptr<Listener>> Listen(uint16_t port);
  virtual ~Listener() = default;
  virtual uint16_t port() const = 0;
  // Accepts and serves for ever; comes back only with a permanent error.
  virtual Error Serve(Handler handler) = 0;
};

// Serves the requests of one connected stream socket, given by its native
// handle, until either side ends it, as the listener does for each connection
// it accepts; the socket is closed afterwards. Drives the connection handling
// over a socket pair without a listener.
void ServeSocket(long long handle, const Handler& handler);

#endif  // ZORV_SERVER_H_
