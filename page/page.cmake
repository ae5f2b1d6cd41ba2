# The page: one index.html built from the sources in page/ and the libraries
# that page/node_modules holds, written to ${ZORV_BOX_PARENT}/box/index.html.

set(ZORV_PAGE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ZORV_PAGE_MODULES ${ZORV_PAGE_DIR}/node_modules)

# Everything the build script reads from node_modules: the inlined files and
# the package manifests it takes the versions from.
set(ZORV_PAGE_LIBRARIES
  ${ZORV_PAGE_MODULES}/lodash/lodash.min.js
  ${ZORV_PAGE_MODULES}/lodash/package.json
  ${ZORV_PAGE_MODULES}/butterchurn/lib/butterchurn.min.js
  ${ZORV_PAGE_MODULES}/butterchurn/package.json
  ${ZORV_PAGE_MODULES}/butterchurn-presets/lib/butterchurnPresets.min.js
  ${ZORV_PAGE_MODULES}/butterchurn-presets/lib/butterchurnPresetsExtra.min.js
  ${ZORV_PAGE_MODULES}/butterchurn-presets/lib/butterchurnPresetsExtra2.min.js
  ${ZORV_PAGE_MODULES}/butterchurn-presets/package.json
  ${ZORV_PAGE_MODULES}/jquery/dist/jquery.min.js
  ${ZORV_PAGE_MODULES}/jquery/package.json
  ${ZORV_PAGE_MODULES}/normalize.css/normalize.css)

foreach(file IN LISTS ZORV_PAGE_LIBRARIES)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR
      "The page's libraries are missing (${file}); run scripts/setup first.")
  endif()
endforeach()

find_program(ZORV_NODE node)
if(NOT ZORV_NODE)
  message(FATAL_ERROR "Building the page needs node; run scripts/setup first.")
endif()

set(ZORV_PAGE_OUTPUT ${ZORV_BOX_PARENT}/box/index.html)
add_custom_command(
  OUTPUT ${ZORV_PAGE_OUTPUT}
  COMMAND ${ZORV_NODE} ${ZORV_PAGE_DIR}/build.mjs ${ZORV_PAGE_OUTPUT}
  DEPENDS
    ${ZORV_PAGE_DIR}/build.mjs
    ${ZORV_PAGE_DIR}/index.template.html
    ${ZORV_PAGE_DIR}/style.css
    ${ZORV_PAGE_DIR}/main.js
    ${ZORV_PAGE_DIR}/package-lock.json
    ${ZORV_PAGE_LIBRARIES}
  COMMENT "Building the page (box/index.html)"
  VERBATIM)
add_custom_target(page ALL DEPENDS ${ZORV_PAGE_OUTPUT})
