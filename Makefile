# The two commands a user needs: `make run` (the main job) and `make test`.
# Both install missing Debian packages first, then configure and build. `make test` also builds
# romcast for Windows (`make romcast-windows`) and runs its tests under Wine.
BUILD ?= build
IMAGE ?= image/boot.bin
JOBS ?= $(shell nproc)
# ON makes any warning in the project's own code fail the build (CI does).
WARNINGS_AS_ERRORS ?= OFF
MAKEFLAGS += --no-print-directory
# More boardsim options for `make run`, e.g. SIM_ARGS="--vcd leds.vcd --cycles 4"; relative paths
# are taken from this directory. Handed over in the environment, never through a shell line.
export SIM_ARGS

# The sanitizer run: the host parts built with ASan and UBSan into a build dir of their own, and
# the host test suite run on them. A report of either fails the test it happens in.
BUILD_SANITIZE ?= build-sanitize
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tools/lsan.supp:print_suppressions=0

# romcast as a 32-bit Windows console program, cross-built with MinGW-w64 (the board part and
# boardsim are not built for Windows); `make test` runs its tests under Wine from the host build.
BUILD_WINDOWS ?= build-windows
# ON registers the Windows tests in the host build; `make test` turns it on.
WINDOWS_TESTS ?= OFF
# The package lists besides tools/packages.txt that the set-up installs (tools/packages-NAME.txt);
# the Windows targets add `windows`, so one set-up run installs everything a target needs.
SETUP_LISTS ?=

# The settings reach the recipes in the environment and are quoted there: no character of a
# path (a quote, a backquote) is ever shell code.
export BUILD IMAGE JOBS WARNINGS_AS_ERRORS BUILD_SANITIZE BUILD_WINDOWS WINDOWS_TESTS SETUP_LISTS

.PHONY: run flash-sim flash-sim-openocd test test-sanitize build setup romcast-windows clean

# Each list is a name checked by the script; the variable is split into words, never run.
setup:
	./tools/setup.sh $$SETUP_LISTS

build: setup
	windows_exe=; [ "$$WINDOWS_TESTS" != ON ] || windows_exe="$$(realpath -m -- "$$BUILD_WINDOWS")/converter/romcast.exe"; \
	cmake -S . -B "$$BUILD" -DIMAGE="$$(realpath -m -- "$$IMAGE")" -DWARNINGS_AS_ERRORS="$$WARNINGS_AS_ERRORS" \
	  -DROMCAST_WINDOWS_EXE="$$windows_exe"
	cmake --build "$$BUILD" -j "$$JOBS"

# The cross compiler and Wine come with the `windows` list (and the i386 architecture that Wine's
# 32-bit loader comes from).
romcast-windows: SETUP_LISTS = windows
romcast-windows: setup
	cmake -S . -B "$$BUILD_WINDOWS" -DCMAKE_TOOLCHAIN_FILE="$$PWD/cmake/i686-w64-mingw32.cmake" \
	  -DWARNINGS_AS_ERRORS="$$WARNINGS_AS_ERRORS"
	cmake --build "$$BUILD_WINDOWS" -j "$$JOBS"

run: build
	cmake --build "$$BUILD" --target run

# The flasher loaded, run and checked over a debugger, as on the board, on the simulated board.
flash-sim: build
	cmake --build "$$BUILD" --target flash-sim

# The same through OpenOCD on the simulated board's JTAG port, as on the board behind an adapter.
flash-sim-openocd: build
	cmake --build "$$BUILD" --target flash-sim-openocd

test: WINDOWS_TESTS = ON
test: SETUP_LISTS = windows
test: build romcast-windows
	ctest --test-dir "$$BUILD" --output-on-failure -j "$$JOBS"

test-sanitize: setup
	cmake -S . -B "$$BUILD_SANITIZE" -DSANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DIMAGE="$$(realpath -m -- "$$IMAGE")" -DWARNINGS_AS_ERRORS="$$WARNINGS_AS_ERRORS"
	cmake --build "$$BUILD_SANITIZE" -j "$$JOBS"
	$(SANITIZER_ENV) ctest --test-dir "$$BUILD_SANITIZE" --output-on-failure -j "$$JOBS"

clean:
	rm -rf -- "$$BUILD" "$$BUILD_SANITIZE" "$$BUILD_WINDOWS"
