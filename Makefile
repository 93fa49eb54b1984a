# The two set-up commands of the README. Everything else is an implementation detail.
#   make run   install missing packages, build a release build, start Tessary
#   make test  install missing packages, build one tree under ASan and UBSan with clang, run every
#              test and fuzz target in it, then run every test again in the release build that
#              `make run` starts

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# Dependencies from the compiler's own -MD output: a miss then costs no extra preprocessor run.
export CCACHE_DEPEND := 1

RELEASE_DIR := build/release
TEST_DIR    := build/asan

# The compilers' heaps on transparent huge pages (where the kernel offers them on request):
# an eighth less time per compile, most of it page faults.
BUILD_ENV := env GLIBC_TUNABLES=glibc.malloc.hugetlb=1

# `make test PHASES=<file>` appends each phase's name, wall and CPU seconds to <file>
# (tools/cold-test-time.sh reads them).
phase = $(if $(PHASES),$(CURDIR)/tools/phase-time.sh $(abspath $(PHASES)) $(1))

.PHONY: run test deps build-release build-release-tests build-test bench clean

run: build-release
	./$(RELEASE_DIR)/src/App/Executable/tessary

# Every suite runs even when another fails. Tests spend half their time waiting on the
# processes and servers they start, so four times as many run as there are processors (at
# most 32, for the memory of that many sanitized programs); the fuzz targets, which run for a
# fixed time, get a processor each.
TEST_JOBS := $(shell j=$$(($(JOBS) * 4)); [ $$j -gt 32 ] && j=32; echo $$j)
test: build-test build-release-tests
	@status=0; \
	$(call phase,suite-tests) ctest --test-dir $(TEST_DIR) --output-on-failure -LE fuzz -j$(TEST_JOBS) || status=1; \
	$(call phase,suite-fuzz) ctest --test-dir $(TEST_DIR) --output-on-failure -L fuzz -j$(JOBS) || status=1; \
	$(call phase,suite-release) ctest --test-dir $(RELEASE_DIR) --output-on-failure -j$(TEST_JOBS) || status=1; \
	exit $$status

deps:
	@tools/install-deps.sh

# The release tree builds what `make run` starts and, for `make test`, every test again: g++
# builds the shipped program, and its coroutine faults (a temporary destroyed twice inside a
# co_await) show only in code it compiled, never in the clang sanitizer tree. The libraries and
# programs compile with CMake's own release flags, as a packager builds them; the tests and their
# helpers at -O0. Each library is one unity batch (up to 64 files):
# a batch parses the headers and optimises their inline code once, and whole libraries compile
# in seven tenths of the time of 16-file batches.
build-release: deps
	$(call phase,configure-release) cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG" -DTESSARY_BENCH=OFF -DTESSARY_TESTS=all -DTESSARY_UNITY_BATCH=64 \
	  -DTESSARY_TEST_UNITY_BATCH=64
	$(call phase,build-release) $(BUILD_ENV) cmake --build $(RELEASE_DIR) -j$(JOBS) --target tessary

build-release-tests: build-release
	$(call phase,build-release-tests) $(BUILD_ENV) cmake --build $(RELEASE_DIR) -j$(JOBS)

# clang, so that the fuzz targets link the libraries the tests link (libFuzzer's coverage is
# compiled into every library); without optimisation, which halves the compile and finds the same;
# without debug information, a sixth of the compile: reports name their functions from the
# symbol table, and a failed check gives its file and line. Each library and test program is one
# unity batch (up to 64 files): unoptimised, every batch emits its own copy of each inline
# function it uses, and whole libraries compile in three quarters of the time of 16-file batches.
build-test: deps
	$(call phase,configure-sanitizers) cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_DEBUG="-g0 -O0" -DTESSARY_SANITIZE=ON -DTESSARY_FUZZ=ON \
	  -DTESSARY_FUZZ_SECONDS=$(FUZZ_SECONDS) -DTESSARY_BENCH=OFF -DTESSARY_UNITY_BATCH=64 -DTESSARY_TEST_UNITY_BATCH=64
	$(call phase,build-sanitizers) $(BUILD_ENV) cmake --build $(TEST_DIR) -j$(JOBS)

# Benchmarks: an optimised build of bench/ (not part of make test).
bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build build/bench -j$(JOBS)

clean:
	rm -rf build
