# Two commands do everything on a fresh Debian 12 machine:
#   make run    set up, build and start zorv
#   make test   set up, build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean windows

# The Windows build, and the checks of it under wine that make test runs,
# need these on top of the rest.
WINDOWS_BUILD ?= build-windows
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
windows test: export ZORV_SETUP_EXTRA += $(WINDOWS_PACKAGES)

setup:
	./scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zorv

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# zorv.exe, cross-built with mingw-w64, with the native build's page appended.
windows: build
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF \
	  -DZORV_HOST_MKARCHIVE=$(abspath $(BUILD))/mkarchive -DZORV_HOST_BOX_DIR=$(abspath $(BUILD))/box
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "Windows executable: $(WINDOWS_BUILD)/zorv.exe"

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
