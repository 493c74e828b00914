@ Start-up code at the entry 0x00300000: sets the stack at the top of the 4 KiB on-chip RAM and
@ runs straight into main, which the link places directly after it. No call, nothing else.

        .syntax unified
        .arm
        .section .text.entry, "ax", %progbits
        .align  2
        .global _start
        .type   _start, %function
_start:
        mov     sp, #0x00300000         @ the load address
        add     sp, sp, #0x1000         @ plus the window: sp = 0x00301000
        @ main follows here (flasher.ld); it never returns.
        .size   _start, . - _start
