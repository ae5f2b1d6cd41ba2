// The moments the launcher speaks of: file times and the clock's now.
#ifndef ZORV_BASE_TIME_H_
#define ZORV_BASE_TIME_H_

#include <chrono>

using Time = std::chrono::system_clock::time_point;

#endif  // ZORV_BASE_TIME_H_
