# Set-up and everyday commands. `make test` and `make demo` work on a fresh
# Debian machine as root: missing packages are installed first.

JOBS   ?= $(shell nproc)
NATIVE := build/native
ASAN   := build/asan
PACK   := $(NATIVE)/bin/korvane-pack

.PHONY: all deps native asan test demo clean format

all: native

deps:
	@tools/install-deps.sh

$(NATIVE)/CMakeCache.txt:
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

asan: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j $(JOBS)

# The sanitizer suites first, the native suites last, so that the closing lines
# are CTest's summary of the whole native run.
test: native asan
	cd $(ASAN) && ctest --output-on-failure -j $(JOBS)
	cd $(NATIVE) && ctest --output-on-failure -j $(JOBS)

demo: native
	@tools/demo.sh $(PACK) build/demo

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf build
