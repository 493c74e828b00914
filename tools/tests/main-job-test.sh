#!/usr/bin/env bash
# Runs the main job as `make run` does: for the configured image with the delivered flasher, for
# an image of no words with a flasher built for it here, and for the configured image built for a
# 16 MHz board. Checks what a person would read:
# the conversion, the image object, and the success verdict of the simulated board.
# The configured run also passes options to the simulator through SIM_ARGS, as
# `make run SIM_ARGS=...` does, and the board build must leave the conversion's lines to the job.
# Usage: main-job-test.sh ROMCAST BOARDSIM NM SIZE IMAGE IMAGE_OBJECT FLASHER_ELF WORK_DIR
set -euo pipefail
romcast=$1 boardsim=$2 nm=$3 size=$4 image=$5 image_object=$6 flasher=$7 work=$8
here=$(cd "$(dirname "$0")/.." && pwd)
failures=0

fail() { echo "FAIL $*"; failures=$((failures + 1)); }
# Counts as the job prints them: digits in groups of three.
grouped() { sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta' <<<"$1"; }

# run_case NAME IMAGE OBJECT ELF [SIM_ARGS]: the main job, and the lines its output must hold for
# IMAGE.
run_case() {
  local name=$1 image=$2 object=$3 elf=$4 sim_args=${5:-} status=0
  local length words
  length=$(stat -c %s "$image"); words=$((length / 2))
  SIM_ARGS=$sim_args "$here/main-job.sh" "$romcast" "$image" "$object" "$elf" "$boardsim" "$nm" "$size" \
    "$work/$name" > "$work/$name.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name: exit status $status, expected 0"
  local expected_words="$words words:"
  [ "$words" -ne 0 ] || expected_words="0 words"
  # Every image array is initialised data, the empty one and one of zero words included.
  local array_kind=D
  for line in "Filelength = $length" "$expected_words" \
              "$(printf '  %-16s %5s bytes, kind %s' prog_array "$(grouped $((2 * words)))" $array_kind)" \
              "flash: $words/$words words match" "result: success pattern (exit 0)"; do
    grep -qxF -- "$line" "$work/$name.out" || fail "$name: no line '$line'"
  done
}

rm -rf "$work" && mkdir -p "$work"
# Quotes keep a path with a space one word; a word that would be code to a shell stays a word.
vcd="$work/leds \$(touch pwned).vcd"
run_case configured "$image" "$image_object" "$flasher" "--cycles 3 --vcd '$vcd'"
grep -qx 'pattern: success, 3 cycles.*' "$work/configured.out" || fail "configured: SIM_ARGS --cycles 3 not applied"
grep -q 'enddefinitions' "$vcd" || fail "configured: SIM_ARGS --vcd wrote no waveform to '$vcd'"
[ ! -e pwned ] && [ ! -e "$work/pwned" ] || fail "configured: SIM_ARGS was run as shell code"
SIM_ARGS="--cycles '3" "$here/main-job.sh" "$romcast" "$image" "$image_object" "$flasher" "$boardsim" "$nm" \
  "$size" "$work/unbalanced" > "$work/unbalanced.out" 2>&1 && fail "unbalanced: an unbalanced quote in SIM_ARGS ran"
grep -q '^main-job: SIM_ARGS' "$work/unbalanced.out" || fail "unbalanced: no message naming SIM_ARGS"

: > "$work/empty.bin"
"$here/board-build.sh" "$romcast" "$work/empty.bin" "$work/empty-board" > "$work/empty-build.out"
# The job shows the conversion; the build that made the image object does not repeat it.
if grep -q 'Filelength' "$work/empty-build.out"; then fail "board build: romcast's Filelength line in its output"; fi
run_case empty "$work/empty.bin" "$work/empty-board/image/flasher_image.o" \
  "$work/empty-board/programmer/flasher.elf"
# An empty image is legal: the build warns of it, and the report notes it.
grep -qxF -- "-- flasher: warning: the image has no words: the flasher erases the whole chip, programs nothing and blinks success" \
  "$work/empty-build.out" || fail "empty build: no warning of an image of no words"
grep -qxF "note: the image has no words: the flasher erased the whole chip and programmed nothing" "$work/empty.out" ||
  fail "empty: the report does not note an image of no words"
if grep -q "image has no words" "$work/configured.out"; then fail "configured: an image of words noted as empty"; fi

# A board of another clock: the build sizes the delay unit for it, records the clock in the
# flasher, and the simulated board reports the unit at that clock, from the ELF.
"$here/board-build.sh" "$romcast" "$image" "$work/16mhz-board" -DBOARD_CLOCK_HZ=16000000 > "$work/16mhz-build.out"
sixteen_object="$work/16mhz-board/image/flasher_image.o"
[ -f "$sixteen_object" ] || sixteen_object="$work/16mhz-board/image/sample_image.o"
run_case 16mhz "$image" "$sixteen_object" "$work/16mhz-board/programmer/flasher.elf"
grep -qx -- "-- flasher: delay unit [0-9,]* cycles (inner count 14), 245.8 ms at 16,000,000 Hz" "$work/16mhz-build.out" ||
  fail "16mhz build: no delay unit of 245.8 ms at 16,000,000 Hz"
grep -qxF "pattern readable: its shortest stretch lasts 245.8 ms at 16,000,000 Hz (from the ELF)" "$work/16mhz.out" ||
  fail "16mhz: the report does not give the unit at 16,000,000 Hz from the ELF"

if [ "$failures" -gt 0 ]; then
  for name in configured unbalanced empty-build empty 16mhz-build 16mhz; do echo "--- $name"; cat "$work/$name.out"; done
  exit 1
fi
echo "main job: runs for the configured image, an empty one and a 16 MHz board as expected"
