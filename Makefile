# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian machine as root: missing packages are installed first.

JOBS   ?= $(shell nproc)
NATIVE := build/native
ASAN   := build/asan
FUZZ   := build/fuzz
TSAN   := build/tsan
BENCH  := build/bench
FUZZ_SECONDS ?= 300
PACK   := $(NATIVE)/bin/korvane-pack
# --- Windows updater: the i686 release and the x86_64 build, and the 32-bit
# Wine that runs the release under qemu-i386 where the kernel cannot run it.
WIN32  := build/win32
WIN64  := build/win64
WINE32_ROOT := build/i386-wine
# --- end

.PHONY: all deps deps-windows deps-windows-tests deps-release release native asan tsan fuzz-build fuzz bench win32 win64 test demo \
	demo-windows clean format format-check

all: native

# What the native trees need; the Windows trees and the Windows tests add their
# own packages (tools/install-deps.sh says which).
deps:
	@tools/install-deps.sh native

deps-windows:
	@tools/install-deps.sh windows

deps-windows-tests:
	@KORVANE_WINE32_ROOT=$(CURDIR)/$(WINE32_ROOT) tools/install-deps.sh windows-tests

deps-release:
	@tools/install-deps.sh release

$(NATIVE)/CMakeCache.txt:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON

$(TSAN)/CMakeCache.txt:
	cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_THREAD_SANITIZE=ON

$(FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_FUZZERS=ON

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

asan: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)

# The suites that run books on several threads, under ThreadSanitizer.
tsan: deps $(TSAN)/CMakeCache.txt
	cmake --build $(TSAN) -j $(JOBS) --target book_file_test

# --- Windows updater
$(WIN32)/CMakeCache.txt:
	cmake -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake

$(WIN64)/CMakeCache.txt:
	cmake -S . -B $(WIN64) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake

win32: deps-windows $(WIN32)/CMakeCache.txt
	cmake --build $(WIN32) -j $(JOBS)

win64: deps-windows $(WIN64)/CMakeCache.txt
	cmake --build $(WIN64) -j $(JOBS)
# --- end of the Windows updater

# What a publisher ships: the i686 updater and korvane-pack.exe, the Linux
# korvane-pack, zipped into dist/ with SHA256SUMS, the same bytes from any
# folder (release/make_release.sh). SIGN_PKCS12=FILE SIGN_PASSWORD_FILE=FILE
# [SIGN_TIMESTAMP_URL=URL] sign both exes. A checkout with uncommitted
# changes is refused unless ALLOW_DIRTY=1.
release: deps deps-windows deps-release
	@ALLOW_DIRTY="$(ALLOW_DIRTY)" SIGN_PKCS12="$(SIGN_PKCS12)" SIGN_PASSWORD_FILE="$(SIGN_PASSWORD_FILE)" \
	SIGN_TIMESTAMP_URL="$(SIGN_TIMESTAMP_URL)" JOBS=$(JOBS) sh release/make_release.sh . build/release dist

$(BENCH)/CMakeCache.txt:
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DKORVANE_BUILD_BENCHMARKS=ON -DKORVANE_BUILD_TESTS=OFF

# Micro-benchmarks, then the whole-run benchmark (its books are generated once
# and kept in build/bench/data); the figures go to build/bench/results.json.
# The Windows builds of korvane-pack apply the same package under Wine beside
# the native one (the i686 release only where the kernel runs 32-bit code).
bench: deps $(BENCH)/CMakeCache.txt win32 win64
	cmake --build $(BENCH) -j $(JOBS)
	$(BENCH)/bin/korvane-micro-bench --benchmark_min_time=0.2
	$(BENCH)/bin/korvane-bench --data $(BENCH)/data --json $(BENCH)/results.json --pack $(BENCH)/bin/korvane-pack \
	  --pack-x86_64 $(WIN64)/bin/korvane-pack.exe --pack-i686 $(WIN32)/bin/korvane-pack.exe \
	  --wine32-root $(CURDIR)/$(WINE32_ROOT)

# The fuzz targets and their seed maker only: the rest of the tree (the
# command-line tool built with the fuzzing sanitizers) serves nothing here.
fuzz-build: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS) --target korvane_fuzzers

# Every fuzz target for FUZZ_SECONDS each (default 5 minutes).
fuzz: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ) $(FUZZ_SECONDS)

# A short fuzzing run and the sanitizer suites first, the native suites last,
# so that the closing lines are CTest's summary of the whole native run (the
# Windows updater's Wine tests included: the x86_64 build under 64-bit Wine,
# the i686 release under 32-bit Wine, natively or under qemu-i386).
test: deps-windows-tests deps-release format-check native asan tsan fuzz-build win32 win64
	$(TSAN)/bin/book_file_test
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	@sh tests/windows/run_wine.sh mode $(NATIVE)
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

demo: native
	@tools/demo.sh $(PACK) build/demo

# The Windows updater under Wine against a generated installation, for a
# person to click through (needs a display).
demo-windows: native win64
	@tools/install-deps.sh wine
	@sh shell/demo_wine.sh $(PACK) $(WIN64)/bin/KorvaneUpdate.exe build/demo/windows

# The house style (.clang-format): `make format` lays every source out, and
# `make test` fails first on any file that it would change.
format: deps
	clang-format -i $$(git ls-files '*.cc' '*.h')

format-check: deps
	@clang-format --dry-run --Werror $$(git ls-files '*.cc' '*.h') && echo "sources laid out as .clang-format says"

clean:
	rm -rf build dist
