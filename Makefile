# The two commands: `make demo` runs the main job, `make check` runs every test.
# Each installs what is missing, configures and builds on its own.

JOBS ?= $(shell nproc)
# Seconds per fuzz target: `make fuzz` runs each for minutes; `make check`
# runs each briefly (six targets, under two minutes in all).
FUZZ_SECONDS ?= 300
CHECK_FUZZ_SECONDS ?= 15

.PHONY: demo check deps build build-asan build-fuzz test test-asan fuzz bench clean

# The tour alone on the screen: the build's own lines go to a log, shown
# only when the build fails.
demo: deps
	@mkdir -p build
	@echo "make demo: building (its lines go to build/demo-build.log)"
	@{ cmake --preset default && cmake --build --preset default -j $(JOBS); } >build/demo-build.log 2>&1 || \
	  { tail -n 40 build/demo-build.log; echo "make demo: the build failed (build/demo-build.log)"; exit 1; }
	@scripts/demo

# Every test in both builds and the fuzzers, then one summary line.
check: deps
	@CHECK_FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS) MAKE="$(MAKE)" scripts/check-all

deps:
	@scripts/install-deps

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
