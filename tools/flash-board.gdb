# Flashes the board through its GDB server (boardsim --gdb, or OpenOCD on the real board): loads
# the flasher into RAM, runs it to its verdict, then reads the image's words back from the flash
# over the debugger and compares them with the image in the ELF.
#
#   gdb-multiarch -batch -nx FLASHER.elf -ex 'set $remote = "HOST:PORT"' -x tools/flash-board.gdb
#
# (tools/flash-board.sh does this.) Exit status 10: flash_ok and the flash equals the image;
# 11: flash_not_ok, or the flash differs; anything else: the steps failed.

set confirm off
set pagination off
set height 0
# A server that is not there is an error at once, not after retrying for a while.
set tcp auto-retry off

# The image as the ELF holds it, read before connecting, so from the file and not the board.
# The image source is compiled as prog_array.c; the flasher's own units see prog_array only as
# an array of unknown size.
set $words = sizeof('prog_array.c'::prog_array) / sizeof(unsigned short)
if $words > 0
  eval "set $image = *(unsigned short (*)[%d]) &'prog_array.c'::prog_array", $words
end

eval "target remote %s", $remote
monitor reset halt
# gdb keeps the registers it read before the reset; without this, load would leave the PC at the
# reset vector whenever gdb's stale copy already held the entry.
maintenance flush register-cache
load
compare-sections
break *flash_ok
break *flash_not_ok
continue

if $pc == flash_ok
  echo flash-board: the flasher reached flash_ok\n
  set $reached_ok = 1
else
  if $pc == flash_not_ok
    echo flash-board: the flasher reached flash_not_ok\n
    set $reached_ok = 0
  else
    echo flash-board: the flasher stopped at neither flash_ok nor flash_not_ok\n
    info registers pc
    detach
    quit 12
  end
end

# The image's words from the flash at 0, in one read, compared with the ELF's.
set $differ = 0
if $words > 0
  eval "set $flash = *(unsigned short (*)[%d]) 0", $words
  set $i = 0
  while $i < $words
    if $flash[$i] != $image[$i]
      if $differ < 8
        printf "flash-board: flash word %d is 0x%04x, the image has 0x%04x\n", $i, $flash[$i], $image[$i]
      end
      set $differ = $differ + 1
    end
    set $i = $i + 1
  end
end
printf "flash-board: %d/%d flash words equal the image\n", $words - $differ, $words

detach
if $reached_ok && $differ == 0
  quit 10
end
quit 11
