# Cross build for Windows x86-64 with Debian's mingw-w64 (posix threads, so
# that std::thread works). Use:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DZORV_HOST_MKARCHIVE=build/mkarchive -DZORV_HOST_BOX_DIR=build/box
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZORV_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZORV_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORV_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORV_MINGW}-windres)

# Libraries and headers come from the mingw tree only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy: no libstdc++, libgcc, winpthread or zlib DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s")
set(ZLIB_USE_STATIC_LIBS ON)

# Boost is header-only here, but the host's /usr/include must not be on the
# cross compiler's path (its C library headers would shadow mingw's). A
# directory holding nothing but a link to the boost tree is.
set(ZORV_HOST_BOOST_INCLUDE /usr/include/boost CACHE PATH "The host's boost header tree")
set(ZORV_BOOST_SHIM ${CMAKE_BINARY_DIR}/boost-include)
if(NOT EXISTS ${ZORV_BOOST_SHIM}/boost)
  file(MAKE_DIRECTORY ${ZORV_BOOST_SHIM})
  file(CREATE_LINK ${ZORV_HOST_BOOST_INCLUDE} ${ZORV_BOOST_SHIM}/boost SYMBOLIC)
endif()
set(Boost_INCLUDE_DIR ${ZORV_BOOST_SHIM} CACHE PATH "" FORCE)
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_NO_SYSTEM_PATHS ON)
