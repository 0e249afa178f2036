# The two set-up commands of README.md: `make test` and `make run`.
# Both install what is missing, then build.
JOBS ?= $(shell nproc)
BUILD_TEST ?= build/test
BUILD_RELEASE ?= build/release
BUILD_FUZZ ?= build/fuzz
# CI fuzzing: each target replays its corpora, then fuzzes with a fixed seed
# for at most this long (targets run in parallel, one per core).
FUZZ_SECONDS ?= 20
# make fuzz-long (not in CI): every target, random seeds, this long each.
FUZZ_LONG_SECONDS ?= 1200
ARGS ?= --help

.PHONY: deps build build-test build-fuzz test fuzz fuzz-long run bench clean

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

build-test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON -DMORVANE_BENCH=OFF
	cmake --build $(BUILD_TEST) -j $(JOBS)

build-fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMORVANE_FUZZ=ON -DMORVANE_TESTS=OFF -DMORVANE_BENCH=OFF -DMORVANE_APP=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)

fuzz: build-fuzz
	bash scripts/run-fuzzers $(BUILD_FUZZ) $(FUZZ_SECONDS)

fuzz-long: build-fuzz
	bash scripts/run-fuzzers --long $(BUILD_FUZZ) $(FUZZ_LONG_SECONDS)

test: build-test
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD_TEST) --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) fuzz

run: build
	@if [ -x $(BUILD_RELEASE)/app/morvane-ui ] && [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  $(BUILD_RELEASE)/app/morvane-ui; \
	else \
	  echo "make run: no display (DISPLAY and WAYLAND_DISPLAY are unset), so the window program cannot open;" >&2; \
	  echo "make run: start it with 'xvfb-run $(BUILD_RELEASE)/app/morvane-ui' or from a desktop session." >&2; \
	  echo "make run: running the console program instead: morvane $(ARGS)" >&2; \
	  $(BUILD_RELEASE)/cli/morvane $(ARGS); \
	fi

clean:
	rm -rf build
