#!/usr/bin/env bash
# Installs a build into a temporary prefix and moves the installed tree elsewhere, then runs
# what it holds as a user would: the installed romcast on the sample image, and the installed
# flash script with --sim on the installed flasher, which must find the installed gdb script
# and boardsim by itself (BOARDSIM unset, run from another folder).
# Usage: install-test.sh BUILD_DIR WORK_DIR SAMPLE_IMAGE SAMPLE_SOURCE GDB
set -euo pipefail
build=$1 work=$2 image=$3 sample_source=$4 gdb=$5
failures=0

fail() { echo "FAIL $*"; failures=$((failures + 1)); }

rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" > "$work/install.out"
# Moved after installing: nothing installed may lean on the prefix it was installed to.
mv "$work/prefix" "$work/moved"
tree=$work/moved
for file in bin/romcast bin/boardsim bin/at91-flash-board share/at91_flash/flasher.elf \
            share/at91_flash/flasher.bin share/at91_flash/flash-board.gdb \
            share/at91_flash/openocd/at91-flasher-board.cfg; do
  [ -f "$tree/$file" ] || fail "not installed: $file"
done
for program in bin/romcast bin/boardsim bin/at91-flash-board; do
  [ -x "$tree/$program" ] || fail "not executable: $program"
done
if grep -qF -- "$build" "$tree/bin/at91-flash-board"; then
  fail "the installed flash script names the build tree $build"
fi

mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
status=0
"$tree/bin/romcast" "$image" prog_array.c > romcast.out || status=$?
[ "$status" -eq 0 ] || fail "installed romcast: exit status $status"
grep -qxF "Filelength = $(stat -c %s "$image")" romcast.out || fail "installed romcast: no Filelength line"
cmp -s prog_array.c "$sample_source" || fail "installed romcast: output differs from $sample_source"

status=0
env -u BOARDSIM GDB="$gdb" "$tree/bin/at91-flash-board" --sim "$tree/share/at91_flash/flasher.elf" \
  > flash.out 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "installed flash script: exit status $status, expected 0"
grep -qxF "flash-board: the flasher reached flash_ok" flash.out || fail "installed flash script: no flash_ok"
grep -qxE 'flash-board: ([0-9]+)/\1 flash words equal the image' flash.out ||
  fail "installed flash script: the flash does not equal the image"

if [ "$failures" -gt 0 ]; then
  for name in romcast flash; do echo "--- $name"; cat "$work/elsewhere/$name.out" 2>/dev/null || true; done
  exit 1
fi
echo "install: romcast, boardsim, the flasher and its flash script work from the moved installed tree"
