// One connection's life: its requests read, checked and answered one after
// another on a thread of its own, until either side ends it.
#ifndef ZORV_HTTP_CONNECTION_H_
#define ZORV_HTTP_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/handler.h"
#include "http/live_connections.h"
#include "http/request_memory.h"
#include "http/server.h"

// What a connection shares with the listener that accepted it.
struct ServerState {
  ServerState(Handler h, const ServerOptions& o)
      : handler(std::move(h)), options(o), budget(o.request_budget) {}
  Handler handler;
  ServerOptions options;
  LiveConnections live;
  RequestBudget budget;
  // A connection grew large buffers since memory was last given back.
  std::atomic<bool> grown{false};
};

// An accepted socket together with the context it belongs to, which must
// outlive it, and its record among the live connections.
struct Connection {
  explicit Connection(std::shared_ptr<boost::asio::io_context> c)
      : ctx(std::move(c)), socket(*ctx) {}
  std::shared_ptr<boost::asio::io_context> ctx;
  boost::asio::ip::tcp::socket socket;
  std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now();
  LiveConnections::Entry entry;
};

// Closes a connection: taken off the live ones first, so that nothing shuts
// down its socket's number once the system may have handed it to another.
void EndConnection(std::unique_ptr<Connection> conn, ServerState& server);

// Serves the connection's requests until either side ends it or the client
// takes too long, then ends it.
void RunConnection(std::unique_ptr<Connection> conn, std::shared_ptr<ServerState> server);

#endif  // ZORV_HTTP_CONNECTION_H_
