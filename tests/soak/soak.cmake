# The soak: 1,000 keep-alive clients against the real zorv for a fixed time,
# in a private network namespace so that port 8080 is its own.
set(ZORV_SOAK_SECONDS 20 CACHE STRING "how long the soak test runs")
set(ZORV_SOAK_CLIENTS 1000 CACHE STRING "how many clients the soak test runs at once")
# Sanitizer allocators keep freed memory on purpose, so the memory check
# only means something in a plain build.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(ZORV_SOAK_GROWTH_KB 0)
else()
  set(ZORV_SOAK_GROWTH_KB 32768)
endif()

add_executable(zorv_soak ${CMAKE_CURRENT_LIST_DIR}/soak.cc)
target_link_libraries(zorv_soak PRIVATE zorvlib)
add_test(NAME soak
  COMMAND unshare -n sh -c "ip link set lo up && exec \"$0\" \"$1\" \"$2\" \"$3\" \"$4\" \"$5\""
          $<TARGET_FILE:zorv_soak> ${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX}
          ${ZORV_BOX_DIR}/index.html ${ZORV_SOAK_SECONDS} ${ZORV_SOAK_CLIENTS}
          ${ZORV_SOAK_GROWTH_KB})
set_tests_properties(soak PROPERTIES
  REQUIRED_FILES "${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX}"
  SKIP_RETURN_CODE 77
  PROCESSORS 4
  TIMEOUT 300)
