# The two set-up commands of the README. Everything else is an implementation detail.
#   make run   install missing packages, build a release build, start Tessary
#   make test  install missing packages, run every test under ASan+UBSan and again in the release
#              build that `make run` starts, then every fuzz target

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 10
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

RELEASE_DIR := build/release
TEST_DIR    := build/asan
FUZZ_DIR    := build/fuzz

.PHONY: run test deps build-release build-release-tests build-test build-fuzz bench clean

run: build-release
	./$(RELEASE_DIR)/src/App/Executable/tessary

# Each fuzz target runs for a fixed time whatever share of the processor it gets, and the
# suites leave a processor idle a third of the time, so the three run side by side; the
# release and fuzz reports follow the sanitizer suite's. Every suite runs even when another fails.
test: build-test build-release-tests build-fuzz
	@cd $(FUZZ_DIR) && { ctest --output-on-failure -j$(JOBS) -L fuzz > fuzz-suite.log 2>&1; echo $$? > fuzz-suite.status; } & \
	cd $(RELEASE_DIR) && { ctest --output-on-failure -j$(JOBS) > release-suite.log 2>&1; echo $$? > release-suite.status; } & \
	status=0; \
	(cd $(TEST_DIR) && ctest --output-on-failure -j$(JOBS)) || status=1; \
	wait; \
	cat $(RELEASE_DIR)/release-suite.log $(FUZZ_DIR)/fuzz-suite.log; \
	[ "$$(cat $(RELEASE_DIR)/release-suite.status)" = 0 ] || status=1; \
	[ "$$(cat $(FUZZ_DIR)/fuzz-suite.status)" = 0 ] || status=1; \
	exit $$status

deps:
	@tools/install-deps.sh

build-release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTESSARY_BENCH=OFF
	cmake --build $(RELEASE_DIR) -j$(JOBS) --target tessary

# The same tree as `make run`, with its tests.
build-release-tests: build-release
	cmake --build $(RELEASE_DIR) -j$(JOBS)

build-test: deps
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O0" -DTESSARY_SANITIZE=ON -DTESSARY_BENCH=OFF
	cmake --build $(TEST_DIR) -j$(JOBS)

build-fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTESSARY_FUZZ=ON \
	  -DCMAKE_CXX_COMPILER=clang++ -DTESSARY_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) -j$(JOBS)

# Benchmarks: an optimised build of bench/ (not part of make test).
bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j$(JOBS)

clean:
	rm -rf build
