// Opening the default browser at the launcher's own server.
#ifndef ZORV_LAUNCH_H_
#define ZORV_LAUNCH_H_

#include <string>

#include "port.h"

// The listener takes every local address, so loopback reaches it.
inline const std::string kBrowserAddress = "http://127.0.0.1:" + std::to_string(kPort) + "/";

// Opens kBrowserAddress once and forgets the outcome: whether a browser came
// up or not, nothing is printed or logged and serving goes on.
void LaunchIt();

#endif  // ZORV_LAUNCH_H_
