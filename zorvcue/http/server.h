// The HTTP/1.x listener: one dual-stack socket, one thread per connection.
#ifndef ZORV_HTTP_SERVER_H_
#define ZORV_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"
#include "http/handler.h"
#include "http/live_connections.h"

// How long a client may take, so that slow or silent clients cannot hold
// connections for ever. Waiting between requests is never limited.
struct ConnectionTimeouts {
  // A request's header must arrive whole this soon after its first byte; a
  // connection's first request this soon after the accept. Past that the
  // connection is closed.
  std::chrono::milliseconds header{std::chrono::seconds(60)};
  // An answer is abandoned, and its connection closed, when the client has
  // taken none of it for this long.
  std::chrono::milliseconds send{std::chrono::seconds(60)};
};

// How the listener shares the process's descriptors among connections.
struct ServerOptions {
  ConnectionTimeouts timeouts;
  // Descriptors kept free for the launcher's own needs (the files a request
  // opens beyond those counted below, the browser launch): accepting stops
  // short of them and makes room instead.
  size_t reserve = 64;
  // Descriptors a request's handler may hold open besides the connection's
  // own socket.
  size_t handler_descriptors = 0;
  // How connections are judged when room must be made for a new client.
  RoomRules room;
  // The most connections at once, whatever the descriptors allow, so that
  // what they cost in memory together stays bounded.
  size_t max_connections = 8192;
  // The bytes a connection may hold for its requests (read buffer, fields
  // kept) on its own; beyond that they come from `request_budget`, which
  // all connections share.
  size_t request_allowance = 16 << 10;
  size_t request_budget = 64 << 20;
};

class Listener {
 public:
  // Listens on every local address at `port` (0 picks a free one).
  // The error text reads like "listen tcp :8080: bind: address already in use".
  static Result<std::unique_ptr<Listener>> Listen(uint16_t port, ServerOptions options = {});
  virtual ~Listener() = default;
  virtual uint16_t port() const = 0;
  // Accepts and serves for ever; comes back only with a permanent error.
  virtual Error Serve(Handler handler) = 0;
};

// Serves the requests of one connected stream socket, given by its native
// handle, until either side ends it, as the listener does for each connection
// it accepts; the socket is closed afterwards. Drives the connection handling
// over a socket pair without a listener.
void ServeSocket(long long handle, const Handler& handler, ConnectionTimeouts timeouts = {});

#endif  // ZORV_HTTP_SERVER_H_
