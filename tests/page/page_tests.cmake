# Page tests: headless Chromium (through playwright-core from page/node_modules)
# against the real zorv. Each file runs in a network namespace of its own, so
# every one of them has port 8080 to itself and they may run side by side;
# each holds one browser, hence two processors apiece.
if(TARGET zorv-with-box)
  find_program(ZORV_NODE node REQUIRED)
  find_program(ZORV_UNSHARE unshare REQUIRED)
  find_program(ZORV_IP ip PATHS /usr/sbin /sbin REQUIRED)
  file(GLOB ZORV_PAGE_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
  foreach(test_file ${ZORV_PAGE_TEST_FILES})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME page/${test_name}
      COMMAND ${ZORV_UNSHARE} -n sh -c "\"$0\" link set lo up && exec \"$1\" --test --test-reporter=spec \"$2\""
              ${ZORV_IP} ${ZORV_NODE} ${test_file})
    set_tests_properties(page/${test_name} PROPERTIES
      ENVIRONMENT "ZORV_EXE=${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX}"
      TIMEOUT 600
      PROCESSORS 2)
  endforeach()
endif()
