# Entry points: make (build), make demo, make test, make test-asan, make bench.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all bootstrap configure build demo test test-asan bench clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DTV_PYTHON=$$(cat .deps/python313) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# What the demo runs: the DuckDB check, the command, the Python extension and the documentation
# data file beside both (SHOW DOCS lists nothing without it); the tests and benchmarks are built
# by `make test` and `make bench`.
DEMO_TARGETS = duckdb-smoke tarnvale tv_python_engine docs_data

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@scripts/demo $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests and the examples under AddressSanitizer + UBSan (GCC), in a build folder of their own.
ASAN_BUILD ?= build-asan
test-asan: bootstrap
	@scripts/test-asan $(ASAN_BUILD) $(JOBS)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
