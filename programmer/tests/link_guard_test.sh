#!/usr/bin/env bash
# The link guard of the 4 KiB window: the largest image that fits below the stack reserve links,
# and one word more fails the link with ld's message saying by how many bytes.
# Usage: link_guard_test.sh ROMCAST BOARD_BUILD SAMPLE_FLASHER_ELF ARM_NM WORK_DIR
set -euo pipefail
romcast=$1 board_build=$2 sample_elf=$3 nm=$4 work=$5
rm -rf "$work" && mkdir -p "$work"

symbol() { "$nm" "$1" | awk -v name="$2" '$3 == name { print $1 }'; }
fail() { echo "FAIL: $*"; exit 1; }

# Links a flasher for an image of $1 words; the build log is left in $work/words-$1.log.
link_image() {
  local words=$1
  head -c $((2 * words)) /dev/zero | tr '\0' '\132' > "$work/words-$words.bin"
  "$board_build" "$romcast" "$work/words-$words.bin" "$work/words-$words" \
    > "$work/words-$words.log" 2>&1
}

overflow_bytes() { sed -n "s/.*region \`ram_below_stack_reserve' overflowed by \([0-9]*\) bytes.*/\1/p" "$1" | head -1; }

free_bytes() {
  local elf="$work/words-$1/programmer/flasher.elf"
  echo $((16#$(symbol "$elf" __stack_limit) - 16#$(symbol "$elf" __data_end)))
}

# First guess from the sample flasher: the image array may run from where it starts up to the
# stack reserve. prog_array_size costs a word more for counts that are no ARM immediate, so the
# guess can be a little off either way: ld says by how much it overflows, the map how much is
# left, and a few links settle on the largest count that fits.
stack_limit=$((16#$(symbol "$sample_elf" __stack_limit)))
image_start=$((16#$(symbol "$sample_elf" prog_array)))
largest=$(((stack_limit - image_start) / 2))
for attempt in 1 2 3; do
  link_image "$largest" && break
  too_many=$(overflow_bytes "$work/words-$largest.log")
  [ -n "$too_many" ] || fail "image of $largest words failed without the overflow message"
  largest=$((largest - (too_many + 1) / 2))
done
[ -f "$work/words-$largest/programmer/flasher.elf" ] || fail "no image near $largest words links"
for attempt in 1 2 3; do
  left=$(free_bytes "$largest")
  [ "$left" -ge 2 ] || break
  link_image $((largest + left / 2)) || break
  largest=$((largest + left / 2))
done
left=$(free_bytes "$largest")
echo "largest image that links: $largest words ($((2 * largest)) bytes), $left bytes left"
grep -q "room for an image" "$work/words-$largest.log" || fail "the link did not print the room left"

# One word more: 2 bytes more data, and perhaps a literal word more code, less what was left.
one_more=$((largest + 1))
if link_image "$one_more"; then fail "an image of $one_more words linked past the stack reserve"; fi
too_many=$(overflow_bytes "$work/words-$one_more.log")
[ -n "$too_many" ] || fail "an image of $one_more words failed without the overflow message"
[ "$too_many" -eq $((2 - left)) ] || [ "$too_many" -eq $((6 - left)) ] ||
  fail "one word too many overflows by $too_many bytes with $left left"
echo "one word more fails: $(grep -m1 'overflowed by' "$work/words-$one_more.log")"
