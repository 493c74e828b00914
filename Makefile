# The two commands a user needs: `make run` (the main job) and `make test`.
# Both install missing Debian packages first, then configure and build.
BUILD ?= build
IMAGE ?= image/boot.bin
JOBS ?= $(shell nproc)
# ON makes any warning in the project's own code fail the build (CI does).
WARNINGS_AS_ERRORS ?= OFF
MAKEFLAGS += --no-print-directory
# More boardsim options for `make run`, e.g. SIM_ARGS="--vcd leds.vcd --cycles 4"; relative paths
# are taken from this directory. Handed over in the environment, never through a shell line.
export SIM_ARGS

.PHONY: run test build setup clean

setup:
	./tools/setup.sh

build: setup
	cmake -S . -B "$(BUILD)" -DIMAGE="$$(realpath -m -- "$(IMAGE)")" -DWARNINGS_AS_ERRORS=$(WARNINGS_AS_ERRORS)
	cmake --build "$(BUILD)" -j $(JOBS)

run: build
	cmake --build "$(BUILD)" --target run

test: build
	ctest --test-dir "$(BUILD)" --output-on-failure -j $(JOBS)

clean:
	rm -rf "$(BUILD)"
