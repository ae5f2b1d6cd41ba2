# Two commands do everything on a fresh Debian 12 machine:
#   make run    set up, build and start zorv
#   make test   set up, build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: setup build run test clean windows bench fuzz format format-check

# The Windows build, and the checks of it under wine that make test runs,
# need these on top of the rest.
WINDOWS_BUILD ?= build-windows
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64
windows test: export ZORV_SETUP_EXTRA += $(WINDOWS_PACKAGES)

# The fuzz targets need clang and its fuzzer runtime; make test runs each
# briefly, make fuzz for FUZZ_SECONDS each. The benchmark compares with nginx
# under wrk.
FUZZ_PACKAGES = clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 15
fuzz test: export ZORV_SETUP_EXTRA += $(FUZZ_PACKAGES)
format format-check test: export ZORV_SETUP_EXTRA += clang-format
bench: export ZORV_SETUP_EXTRA += nginx wrk

# make test fails on any warning, in the build it tests and in a Release
# build of the launcher (the configuration of the Windows executable).
ZORV_WERROR ?= OFF
test: ZORV_WERROR = ON
RELEASE_BUILD ?= build-release

setup:
	./scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_WERROR=$(ZORV_WERROR)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zorv

# A Release build of the launcher, the launcher's tests under
# AddressSanitizer and UBSan, the suites that drive the server under
# ThreadSanitizer, every fuzz target briefly so that a regression shows, then
# the whole suite, whose summary closes the run.
test: build format-check
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZORV_WERROR=ON -DZORV_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS) --target zorv-bare mkarchive
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan-server -j $(JOBS)
	ctest --preset tsan-server -j $(JOBS)
	fuzz/run.sh $(TEST_FUZZ_SECONDS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The C++ sources in the style of .clang-format: `format` rewrites them,
# `format-check` (part of test) fails on any file that has drifted.
FORMAT_FILES = $(shell git ls-files '*.cc' '*.h')
format: setup
	@clang-format -i $(FORMAT_FILES)
	@echo "format: $(words $(FORMAT_FILES)) files formatted"

format-check: setup
	@clang-format --dry-run --Werror $(FORMAT_FILES)
	@echo "format: $(words $(FORMAT_FILES)) files follow .clang-format"


fuzz: setup
	fuzz/run.sh $(FUZZ_SECONDS)

# Start-up, size and memory of $(BUILD)/zorv, its throughput against nginx, and
# what hostile clients cost it.
bench: build
	bench/startup.sh $(BUILD)
	bench/archive.sh $(BUILD)
	bench/http.sh $(BUILD)
	bench/hostile.sh $(BUILD)

# zorv.exe, cross-built with mingw-w64, with the native build's page appended.
windows: build
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF \
	  -DZORV_HOST_MKARCHIVE=$(abspath $(BUILD))/mkarchive -DZORV_HOST_BOX_DIR=$(abspath $(BUILD))/box
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	@echo "Windows executable: $(WINDOWS_BUILD)/zorv.exe"

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD) $(RELEASE_BUILD) build-asan build-tsan build-fuzz
