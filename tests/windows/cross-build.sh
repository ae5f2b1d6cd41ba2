#!/bin/sh
# Cross-builds zorv.exe and the Windows tests with mingw-w64.
#   cross-build.sh SOURCE_DIR BUILD_DIR HOST_MKARCHIVE HOST_BOX_DIR
set -e
src=$1 build=$2
cmake -S "$src/tests/windows" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DZORV_HOST_MKARCHIVE="$3" -DZORV_HOST_BOX_DIR="$4" >/dev/null
cmake --build "$build" -j "$(nproc)"
