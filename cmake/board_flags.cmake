# The board's CPU flags, for every compile for the board: the board build's toolchain, its image
# objects, and the host build's tests that compile or assemble for the board.
include_guard(GLOBAL)
set(BOARD_CPU_FLAGS -mcpu=arm7tdmi -mlittle-endian -marm)
# An image source is compiled with these (the sample image object among them). The array is
# initialised data whatever its words: GCC would put an array of zeros only into .bss, which the
# flasher's link refuses, since nothing on the board zero-fills it.
set(BOARD_IMAGE_C_FLAGS ${BOARD_CPU_FLAGS} -g -Os -fno-zero-initialized-in-bss)
