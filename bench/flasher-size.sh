#!/usr/bin/env bash
# Sizes of the flasher built at -Os and at -O2 with the sample image: code, data and stack
# reserve bytes and the room left for an image in the 4 KiB window.
# Usage: bench/flasher-size.sh [ROMCAST]   (default: build/converter/romcast of this tree)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
romcast=${1:-$source_dir/build/converter/romcast}
[ -x "$romcast" ] || { echo "no romcast at $romcast: build the tree first or name one" >&2; exit 2; }
nm=$(command -v arm-none-eabi-nm) || { echo "arm-none-eabi-nm not found" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

symbol() { echo $((16#$("$nm" "$1" | awk -v name="$2" '$3 == name { print $1 }'))); }

printf '%-5s %6s %6s %14s %15s %17s\n' flags code data stack-reserve room-for-image left-beyond-sample
for flags in -Os -O2; do
  build="$work/build$flags"
  if ! "$source_dir/tools/board-build.sh" "$romcast" "$source_dir/image/boot.bin" "$build" \
      "-DFLASHER_OPT_FLAGS=$flags" > "$work/log$flags" 2>&1; then
    echo "build with $flags failed:" >&2; cat "$work/log$flags" >&2; exit 1
  fi
  elf="$build/programmer/flasher.elf"
  code_start=$(symbol "$elf" __code_start) data_start=$(symbol "$elf" __data_start)
  data_end=$(symbol "$elf" __data_end) stack_limit=$(symbol "$elf" __stack_limit)
  image=$(symbol "$elf" prog_array)
  printf '%-5s %6d %6d %14d %15d %17d\n' "$flags" $((data_start - code_start)) \
    $((data_end - data_start)) $((0x00301000 - stack_limit)) $((stack_limit - image)) \
    $((stack_limit - data_end))
done
