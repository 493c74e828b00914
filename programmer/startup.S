@ Start-up code at the entry, the base of the on-chip RAM (board_map.h): sets the stack at the top
@ of the 4 KiB RAM and runs straight into main, which the link places directly after it. No call,
@ nothing else. LR keeps its power-on value: main's call-frame information marks it undefined
@ (outermost_frame.py), so a debugger unwinds no further than main.

#include "board_map.h"

        .syntax unified
        .arm
        .section .text.entry, "ax", %progbits
        .align  2
        .global _start
        .type   _start, %function
_start:
        mov     sp, #FLASHER_RAM_BASE   @ the load address
        add     sp, sp, #FLASHER_RAM_SIZE  @ plus the window: sp = FLASHER_STACK_TOP
        @ main follows here (flasher.ld); it never returns.
        .size   _start, . - _start
