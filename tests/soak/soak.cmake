# The soak: 1,000 keep-alive clients against the real zorv for a fixed time,
# and hostile clients, each in a private network namespace so that port 8080
# is its own.
set(ZORV_SOAK_SECONDS 20 CACHE STRING "how long the soak test runs")
set(ZORV_SOAK_CLIENTS 1000 CACHE STRING "how many clients the soak test runs at once")
# Sanitizer allocators keep freed memory on purpose, so the memory checks
# only mean something in a plain build.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(ZORV_SOAK_GROWTH_KB 0)
  set(ZORV_FLOOD_PEAK_KB 0)
else()
  set(ZORV_SOAK_GROWTH_KB 32768)
  set(ZORV_FLOOD_PEAK_KB 65536)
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

# The silent case waits 70 s, so it carries the label slow: `ctest -LE slow`
# leaves it out of a quick run.
add_executable(zorv_hostile ${CMAKE_CURRENT_LIST_DIR}/hostile.cc)
target_link_libraries(zorv_hostile PRIVATE Boost::headers Threads::Threads)
foreach(kind chunked idle silent)
  add_test(NAME hostile/${kind}
    COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$1\" \"$2\" \"$3\""
            $<TARGET_FILE:zorv_hostile> ${kind} ${ZORV_LAUNCHER} ${ZORV_FLOOD_PEAK_KB})
  set_tests_properties(hostile/${kind} PROPERTIES
    REQUIRED_FILES "${ZORV_LAUNCHER}"
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endforeach()
set_tests_properties(hostile/silent PROPERTIES LABELS slow)
set_tests_properties(hostile/idle PROPERTIES PROCESSORS 2)
