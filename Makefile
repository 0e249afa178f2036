# The two set-up commands of README.md: `make test` and `make run`.
# Both install what is missing, then build.
JOBS ?= $(shell nproc)
BUILD_TEST ?= build/test
BUILD_RELEASE ?= build/release
BUILD_FUZZ ?= build/fuzz
BUILD_WINDOWS ?= build/windows
SFX_STUB = $(abspath $(BUILD_WINDOWS))/sfx_stub.exe
# CI fuzzing: each target replays its corpora, then fuzzes with a fixed seed
# for at most this long (targets run in parallel, one per core).
FUZZ_SECONDS ?= 20
# make fuzz-long (not in CI): every target, random seeds, this long each.
FUZZ_LONG_SECONDS ?= 1200
ARGS ?= --help

.PHONY: deps build build-windows build-test build-fuzz test fuzz fuzz-long run bench clean format format-check tidy

deps:
	@bash scripts/install-deps

# The self-extractor stub, cross-built for Windows; the window program carries it.
build-windows: deps
	cmake -S sfx -B $(BUILD_WINDOWS) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64.cmake)
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

build: deps build-windows
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_TESTS=OFF -DMORVANE_SFX_STUB=$(SFX_STUB)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

build-test: deps build-windows
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_SANITIZE=ON -DMORVANE_BENCH=OFF \
	  -DMORVANE_SFX_STUB=$(SFX_STUB)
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
	$(MAKE) format-check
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

# C++ layout (.clang-format) and the front end's (Prettier). `format` rewrites,
# `format-check` only reports, and also checks the include graph against the
# layers (scripts/check-includes); `tidy` runs .clang-tidy's checks (reports
# only).
format:
	scripts/cpp-sources | xargs clang-format -i
	cd ui && npx prettier --write --log-level warn .

format-check:
	scripts/cpp-sources | xargs clang-format --dry-run --Werror
	python3 scripts/check-includes
	cd ui && npx prettier --check --log-level warn .

# clang-tidy cannot read GCC's precompiled headers: it gets a configuration
# of its own without them (configured only, never built).
tidy: deps build-windows
	cmake -S . -B build/tidy -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DMORVANE_BENCH=OFF \
	  -DMORVANE_SFX_STUB=$(SFX_STUB)
	run-clang-tidy -p build/tidy -quiet -j $(JOBS) '$(CURDIR)/(base|engine|formats|cli|app)/'

clean:
	rm -rf build
