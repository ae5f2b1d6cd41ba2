# The soak: 1,000 keep-alive clients against the real zorv for a fixed time,
# and hostile clients, each in a private network namespace so that port 8080
# is its own.
set(ZORV_SOAK_SECONDS 20 CACHE STRING "how long the soak test runs")
set(ZORV_SOAK_CLIENTS 1000 CACHE STRING "how many clients the soak test runs at once")
# Sanitizer allocators keep freed memory on purpose, so the memory checks
# only mean something in a plain build.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(ZORV_SANITIZED ON)
  set(ZORV_SOAK_GROWTH_KB 0)
  set(ZORV_FLOOD_PEAK_KB 0)
  set(ZORV_FIELDS_PEAK_KB 0)
  set(ZORV_HEADERS_PEAK_KB 0)
  set(ZORV_REDIRECTS_PEAK_KB 0)
  set(ZORV_SMALL_REDIRECTS_PEAK_KB 0)
else()
  set(ZORV_SANITIZED OFF)
  set(ZORV_SOAK_GROWTH_KB 32768)
  set(ZORV_FLOOD_PEAK_KB 65536)
  set(ZORV_FIELDS_PEAK_KB 524288)
  set(ZORV_HEADERS_PEAK_KB 1048576)
  # Answers to 600 redirected targets of 1 MB each, and to 2,000 of 12,000
  # bytes, in flight at once.
  set(ZORV_REDIRECTS_PEAK_KB 409600)
  set(ZORV_SMALL_REDIRECTS_PEAK_KB 262144)
endif()
set(ZORV_LAUNCHER ${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX})

add_executable(zorv_soak ${CMAKE_CURRENT_LIST_DIR}/soak.cc)
target_link_libraries(zorv_soak PRIVATE zorvlib)
add_test(NAME soak
  COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$1\" \"$2\" \"$3\" \"$4\" \"$5\""
          $<TARGET_FILE:zorv_soak> ${ZORV_LAUNCHER}
          ${ZORV_BOX_DIR}/index.html ${ZORV_SOAK_SECONDS} ${ZORV_SOAK_CLIENTS}
          ${ZORV_SOAK_GROWTH_KB})
set_tests_properties(soak PROPERTIES
  REQUIRED_FILES "${ZORV_LAUNCHER}"
  SKIP_RETURN_CODE 77
  PROCESSORS 4
  TIMEOUT 300)

# The silent case waits 70 s, the readers pause for 45 s (beside slow
# requests, and beside drainers), and the refused sends wait for the send
# time-out of 60 s, so they carry the label slow: `ctest -LE slow` leaves
# them out of a quick run.
add_executable(zorv_hostile ${CMAKE_CURRENT_LIST_DIR}/hostile.cc)
target_link_libraries(zorv_hostile PRIVATE Boost::headers Threads::Threads)
# Preloaded into the launcher by the refused-sends case: sends that the
# system refuses while it calls the socket writable.
enable_language(C)
add_library(zorv_refuse_sends MODULE ${CMAKE_CURRENT_LIST_DIR}/refuse_sends.c)
target_link_libraries(zorv_refuse_sends PRIVATE ${CMAKE_DL_LIBS})
# Each case: its name, the launcher it runs, then the tool's further arguments.
# A name that ends in -N runs the tool's mode of the name without it.
set(ZORV_HOSTILE_CASES
  "chunked|${ZORV_LAUNCHER}|${ZORV_FLOOD_PEAK_KB}"
  "idle|${ZORV_LAUNCHER}"
  "silent|${ZORV_LAUNCHER}"
  "fields|${ZORV_LAUNCHER}|${ZORV_FIELDS_PEAK_KB}"
  "never-idle|${ZORV_LAUNCHER}"
  "churn|${ZORV_LAUNCHER}"
  "stalled|${ZORV_LAUNCHER}"
  "slow-header-100|${ZORV_LAUNCHER}|100|40"
  "slow-header|${ZORV_LAUNCHER}|1024|1100"
  "readers|${ZORV_LAUNCHER}|45"
  "silent-flood|${ZORV_LAUNCHER}|6000"
  "big-headers|${ZORV_LAUNCHER}|4000|${ZORV_HEADERS_PEAK_KB}"
  "never-slow|${ZORV_LAUNCHER}"
  "readers-drainers|${ZORV_LAUNCHER}|45"
  "drainers|${ZORV_LAUNCHER}|1024|1000"
  "redirects|${ZORV_LAUNCHER}|600|1000000|${ZORV_REDIRECTS_PEAK_KB}"
  "redirects-2000|${ZORV_LAUNCHER}|2000|12000|${ZORV_SMALL_REDIRECTS_PEAK_KB}"
  # The launcher without its archive serves the build's box directory.
  "diskbox|${CMAKE_BINARY_DIR}/zorv-bare${CMAKE_EXECUTABLE_SUFFIX}")
# Memory given back after mixed load means nothing under a sanitizer's
# allocator, which keeps freed memory on purpose; and a sanitizer's runtime
# must come first among the launcher's libraries, before the one the refused
# sends preload.
if(NOT ZORV_SANITIZED)
  list(APPEND ZORV_HOSTILE_CASES "mixed|${ZORV_LAUNCHER}|15|1000|131072"
       "refused-sends|${ZORV_LAUNCHER}|$<TARGET_FILE:zorv_refuse_sends>")
endif()
foreach(hostile_case IN LISTS ZORV_HOSTILE_CASES)
  string(REPLACE "|" ";" hostile_args "${hostile_case}")
  list(POP_FRONT hostile_args kind)
  list(GET hostile_args 0 launcher)
  string(REGEX REPLACE "-[0-9]+$" "" mode "${kind}")
  add_test(NAME hostile/${kind}
    COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$@\""
            $<TARGET_FILE:zorv_hostile> ${mode} ${hostile_args})
  set_tests_properties(hostile/${kind} PROPERTIES
    REQUIRED_FILES "${launcher}"
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endforeach()
set_tests_properties(hostile/silent hostile/readers hostile/readers-drainers PROPERTIES
                     LABELS slow)
# Fresh clients are each given 30 s, one after another: where none is
# served, 20 of them take ten minutes, and the test should fail by its own
# report, not by ctest's time-out.
set_tests_properties(hostile/never-idle hostile/churn hostile/stalled hostile/slow-header-100
                     hostile/slow-header hostile/silent-flood hostile/big-headers
                     hostile/never-slow hostile/readers-drainers hostile/drainers
                     hostile/redirects hostile/redirects-2000
                     PROPERTIES TIMEOUT 900)
# Each of these runs a thousand connections and threads at once, or more.
set_tests_properties(hostile/idle hostile/stalled hostile/slow-header hostile/never-slow
                     hostile/drainers hostile/redirects-2000 PROPERTIES PROCESSORS 2)
# Hundreds of answers of megabytes made at once.
set_tests_properties(hostile/redirects PROPERTIES PROCESSORS 4)
# These keep every core busy for their whole run (pages streamed to a
# thousand clients, attackers reconnecting as fast as they are closed), so
# they run alone: beside them the browser tests slow to a crawl.
set_tests_properties(hostile/never-idle hostile/churn hostile/diskbox hostile/silent-flood
                     PROPERTIES PROCESSORS 64)
# Four thousand headers of 1 MiB at once take gigabytes and every core.
set_tests_properties(hostile/big-headers PROPERTIES PROCESSORS 64)
if(TEST hostile/mixed)
  set_tests_properties(hostile/mixed PROPERTIES PROCESSORS 64)
endif()
# Where sends refused are retried at once, four threads spin for the whole
# run.
if(TEST hostile/refused-sends)
  set_tests_properties(hostile/refused-sends PROPERTIES LABELS slow PROCESSORS 4)
endif()
