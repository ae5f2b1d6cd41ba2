// The one TCP port the launcher serves on: where the listener binds, and so
// where the browser is sent.
#ifndef ZORV_PORT_H_
#define ZORV_PORT_H_

#include <cstdint>

// Fixed, on every local address; nothing configures it.
inline constexpr uint16_t kPort = 8080;

#endif  // ZORV_PORT_H_
