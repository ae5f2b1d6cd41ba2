# End-to-end cases of the real launcher, each in private network and process
# namespaces of its own: they can all take port 8080 at once, and whatever a
# case leaves running (a launcher after a failure, a browser opener) ends
# with it.

# A launcher with no archive whose recorded source directory holds no box.
zorv_launcher(zorv-nobox ${CMAKE_CURRENT_BINARY_DIR}/e2e-no-box)

set(ZORV_E2E_CASES
  help http directory no_box sigint sigquit port_taken launch launch_fails
  overlapping_entries declared_sizes)
foreach(case IN LISTS ZORV_E2E_CASES)
  add_test(NAME e2e/${case}
    COMMAND unshare -n -p -f --mount-proc sh -c "ip link set lo up && exec bash \"$0\" \"$1\""
            ${CMAKE_CURRENT_LIST_DIR}/e2e.sh ${case})
  set_tests_properties(e2e/${case} PROPERTIES
    ENVIRONMENT "ZORV=${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX};ZORV_BARE=$<TARGET_FILE:zorv-bare>;ZORV_NOBOX=$<TARGET_FILE:zorv-nobox>;PAGE=${ZORV_BOX_DIR}/index.html;GOLDEN=${CMAKE_CURRENT_LIST_DIR}/help.golden"
    REQUIRED_FILES "${CMAKE_BINARY_DIR}/zorv${CMAKE_EXECUTABLE_SUFFIX}"
    SKIP_RETURN_CODE 77
    TIMEOUT 120)
endforeach()
