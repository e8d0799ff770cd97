# Two commands for a newcomer: `make run` and `make test`. See README.md.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: setup configure build frontend run test test-frontend test-asan bench clean format

setup:
	@bash scripts/bootstrap

frontend: setup
	@if [ -f frontend/package.json ]; then cd frontend && npm run --silent build; fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

configure: $(BUILD)/build.ninja

build: setup frontend configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-app $(BUILD)/vorrel-app

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@if [ -f frontend/package.json ]; then $(MAKE) --no-print-directory test-frontend; fi

test-frontend:
	cd frontend && npm run --silent lint && npm run --silent test && npm run --silent e2e

test-asan: setup frontend
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DVORREL_SANITIZE=ON -DVORREL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
