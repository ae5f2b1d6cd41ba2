# The Windows build of the launcher, cross-compiled with mingw-w64 in
# <build>/windows and run under wine in a prefix of its own: the tests of the
# Windows layer, and zorv.exe itself checked over HTTP from the Linux side.
# The cross build takes this build's mkarchive and page.
option(ZORV_WINDOWS_TESTS "Cross-build for Windows and run its tests under wine" ON)
if(ZORV_WINDOWS_TESTS)
  set(ZORV_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
  set(ZORV_WIN_BUILD ${CMAKE_BINARY_DIR}/windows)
  set(ZORV_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

  add_test(NAME windows/build
    COMMAND sh ${ZORV_WIN_DIR}/cross-build.sh ${PROJECT_SOURCE_DIR} ${ZORV_WIN_BUILD}
            $<TARGET_FILE:mkarchive> ${ZORV_BOX_DIR})
  set_tests_properties(windows/build PROPERTIES
    FIXTURES_SETUP windows_build TIMEOUT 1500 LABELS windows)

  add_test(NAME windows/prefix COMMAND sh ${ZORV_WIN_DIR}/wine-prefix.sh ${ZORV_WINEPREFIX})
  set_tests_properties(windows/prefix PROPERTIES
    FIXTURES_SETUP wine_prefix RESOURCE_LOCK wine TIMEOUT 300 LABELS windows)

  add_test(NAME windows/units
    COMMAND unshare -n sh -c "ip link set lo up && exec sh \"$0\" wine \"$1\""
            ${ZORV_WIN_DIR}/wine-run.sh ${ZORV_WIN_BUILD}/zorv_windows_tests.exe)
  add_test(NAME windows/e2e
    COMMAND unshare -n sh -c "ip link set lo up && exec bash \"$0\""
            ${ZORV_WIN_DIR}/e2e.sh)
  set_tests_properties(windows/units windows/e2e PROPERTIES
    ENVIRONMENT "WINEPREFIX=${ZORV_WINEPREFIX};ZORV_EXE=${ZORV_WIN_BUILD}/zorv.exe;PAGE=${ZORV_BOX_DIR}/index.html;GOLDEN=${PROJECT_SOURCE_DIR}/tests/e2e/help.golden"
    FIXTURES_REQUIRED "windows_build;wine_prefix"
    RESOURCE_LOCK wine
    TIMEOUT 300
    LABELS windows)
endif()
