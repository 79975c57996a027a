# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian machine as root: missing packages are installed first.

JOBS   ?= $(shell nproc)
NATIVE := build/native
ASAN   := build/asan
FUZZ   := build/fuzz
FUZZ_SECONDS ?= 300
PACK   := $(NATIVE)/bin/korvane-pack

.PHONY: all deps native asan fuzz-build fuzz test demo clean format

all: native

deps:
	@tools/install-deps.sh

$(NATIVE)/CMakeCache.txt:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON

$(FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_FUZZERS=ON

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

asan: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)

fuzz-build: deps $(FUZZ)/CMakeCache.txt
	cmake --build $(FUZZ) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (default 5 minutes).
fuzz: fuzz-build
	fuzz/run-fuzzers.sh $(FUZZ) $(FUZZ_SECONDS)

# A short fuzzing run and the sanitizer suites first, the native suites last,
# so that the closing lines are CTest's summary of the whole native run.
test: native asan fuzz-build
	cd $(FUZZ) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

demo: native
	@tools/demo.sh $(PACK) build/demo

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build
