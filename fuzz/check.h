// The fuzz targets' assertion: a broken property is a crash that libFuzzer
// keeps as an artifact, with the line that failed.
#ifndef ZORV_FUZZ_CHECK_H_
#define ZORV_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                                                 \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

#endif  // ZORV_FUZZ_CHECK_H_
