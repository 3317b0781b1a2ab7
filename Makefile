# The two set-up commands: `make demo` and `make test`. Both install any
# missing Debian packages first, then build in build/.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test demo clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@cd $(BUILD) && ./blockfit -i ../data/coffee.png -f -v 1 -o coffee-c64.png
	@echo "Wrote $(BUILD)/coffee-c64.png"

clean:
	rm -rf $(BUILD)

# The whole test suite again under the address, leak and undefined-behaviour
# sanitizers, in a build of its own.
.PHONY: test-sanitize
test-sanitize: deps
	@cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DBLOCKFIT_SANITIZE=ON -DBLOCKFIT_BENCH=OFF >/dev/null
	@cmake --build build-sanitize -j $(JOBS) -- --no-print-directory
	@cd build-sanitize && ctest --output-on-failure -j $(JOBS)

# The whole test suite again with the plain C++ twins of the SIMD paths, in
# a build of its own.
.PHONY: test-scalar
test-scalar: deps
	@cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOCKFIT_SCALAR=ON -DBLOCKFIT_BENCH=OFF >/dev/null
	@cmake --build build-scalar -j $(JOBS) -- --no-print-directory
	@cd build-scalar && ctest --output-on-failure -j $(JOBS)

# The unit tests under ThreadSanitizer: every stage that splits a picture
# among threads, on pictures large enough to split.
.PHONY: test-threads
test-threads: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBLOCKFIT_TSAN=ON -DBLOCKFIT_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target unit_tests -- --no-print-directory
	@TSAN_OPTIONS=halt_on_error=1 build-tsan/unit_tests --gtest_brief=1

# Runs each fuzz target for FUZZ_SECONDS seconds.
FUZZ_SECONDS ?= 60
.PHONY: fuzz
fuzz:
	@scripts/fuzz $(FUZZ_SECONDS)

# A Debian package of the program, its manual page and completion.
.PHONY: deb
deb: build
	@cd $(BUILD) && cpack -G DEB

# The program, its manual page and completion, its copyright and changelog,
# under PREFIX and below DESTDIR when that is set: the files of
# `cmake --install build` and of the package.
PREFIX ?= /usr/local
.PHONY: install
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
