# Two commands for a newcomer: `make run` and `make test`. See README.md.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
# Tests at a time: most of them wait on processes, sockets and timers, so on a small machine
# (two cores left half of each idle at one test a core) twice as many run side by side.
CTEST_JOBS ?= $(shell n=$(JOBS); if [ $$n -lt 8 ]; then echo $$((n * 2)); else echo $$n; fi)
CMAKE_FLAGS ?=
# The areas a streamed reply runs through are built profile-guided: an instrumented host is built
# and trained first (scripts/pgo-build, cmake/pgo.cmake). PGO=off builds them without.
PGO ?= on
STATS_BUILD ?= build-stats
# CTest labels left out of `make test` (for example CTEST_SKIP_LABELS=format while editing).
CTEST_SKIP_LABELS ?=
CTEST_LABEL_ARGS = $(if $(CTEST_SKIP_LABELS),-LE '$(CTEST_SKIP_LABELS)')
# The folders the suites may write: `make test` runs them where every other folder of the machine
# is read-only (scripts/test-net; the tests' TMPDIR is a private folder in the first of these).
TEST_WRITABLE = $(BUILD) $(if $(wildcard frontend/package.json),frontend/node_modules/.vite-temp \
                frontend/node_modules/.vite)
TEST_NET_ARGS = $(foreach d,$(TEST_WRITABLE),--writable $(d))

.PHONY: setup configure build frontend run test test-suites test-frontend test-page test-host \
        test-asan bench clean \
        format format-check build-stats

setup:
	@bash scripts/bootstrap

frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: setup frontend configure
	@bash scripts/pgo-build $(BUILD) $(PGO) $(JOBS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD)/vorrel-app

test: build
	@bash scripts/test-net-check $(TEST_NET_ARGS)
	@bash scripts/test-net $(TEST_NET_ARGS) -- $(MAKE) --no-print-directory test-suites

# The suites themselves, as `make test` runs them inside the read-only net: the page suites lead,
# one after the other; the C++ suites run beside them at a lower priority (scripts/test-suites).
test-suites:
	@bash scripts/test-suites --logs $(BUILD)/suites \
	  $(if $(wildcard frontend/package.json),--lead "$(MAKE) --no-print-directory test-frontend") \
	  --beside "cd $(BUILD) && ctest --output-on-failure -j $(CTEST_JOBS) $(CTEST_LABEL_ARGS)"

# The Python stand-ins of the agent CLI and other programs (tests/standins) compile their modules
# into this folder once, not at each of their thousands of starts: the source tree beside them is
# read-only while the suites run.
test-suites test-frontend test-page test-host: export VORREL_STANDIN_PYCACHE ?= $(abspath $(BUILD))/standin-pycache
# The browser checks' screenshots, below the build folder wherever it lies: inside the read-only net
# nothing else of the checkout takes a write (tests/tools/suite_folders_test.py).
test-suites test-frontend test-page test-host: export VORREL_E2E_ARTIFACTS ?= $(abspath $(BUILD))/e2e-artifacts

# Each page suite with its own HOME, XDG folders and temporary folder (the real-host checks give
# each check file its own as well). test-page: lint, Vitest and the mock checks; test-host: the
# real-host checks; test-frontend: both, one after the other.
ISOLATED = bash $(CURDIR)/scripts/test-isolated
test-frontend:
	@$(MAKE) --no-print-directory test-page && $(MAKE) --no-print-directory test-host
test-page:
	cd frontend && $(ISOLATED) npm run --silent lint && $(ISOLATED) npm run --silent test && \
	  $(ISOLATED) npm run --silent e2e
test-host:
	cd frontend && VORREL_APP_BIN=$(abspath $(BUILD))/vorrel-app $(ISOLATED) npm run --silent e2e:host

test-asan: setup frontend
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVORREL_SANITIZE=ON -DVORREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

format-check:
	@cmake -DSOURCE_DIR=$(CURDIR) -P cmake/format_check.cmake

# CPU seconds (user + sys) of a clean build of the default build type, without ccache.
build-stats: setup frontend
	rm -rf $(STATS_BUILD)
	cmake -S . -B $(STATS_BUILD) -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER= -DCMAKE_C_COMPILER_LAUNCHER= \
	  $(CMAKE_FLAGS) >/dev/null
	@/usr/bin/time -f "%e %U %S" -o $(STATS_BUILD)/time.txt cmake --build $(STATS_BUILD) -j $(JOBS) >/dev/null
	@objects=$$(ninja -C $(STATS_BUILD) -t targets all | grep -c '\.o: '); \
	  awk -v n=$$objects -v j=$(JOBS) '{ printf "build-stats: %d objects, %s s wall, %.0f CPU s (%s user + %s sys), -j %s\n", n, $$1, $$2 + $$3, $$2, $$3, j }' \
	  $(STATS_BUILD)/time.txt

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(STATS_BUILD)
