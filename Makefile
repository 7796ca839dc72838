# The two commands: `make demo` runs the main job, `make check` runs every test.
# Each installs what is missing, configures and builds on its own.

JOBS ?= $(shell nproc)
# Seconds per fuzz target: `make fuzz` runs each for minutes; `make check`
# runs each briefly (six targets, under two minutes in all).
FUZZ_SECONDS ?= 300
CHECK_FUZZ_SECONDS ?= 15

.PHONY: demo check deps build build-asan build-fuzz test test-asan fuzz bench clean

demo: build
	scripts/demo

check: deps
	$(MAKE) test
	$(MAKE) test-asan
	$(MAKE) fuzz FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS)

deps:
	scripts/install-deps

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

test: build
	scripts/with-display ctest --preset default -j $(JOBS)

test-asan: build-asan
	scripts/with-display ctest --preset asan -j $(JOBS)

fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz build-fuzz

bench: build
	scripts/run-bench build

clean:
	rm -rf build build-asan build-fuzz
