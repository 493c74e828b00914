@ One delay unit: counter n from 0, one iteration per value while n <= 0xFFFE, 65,535 in all.
@ In assembly so that the count and the cycles hold at every optimisation level of the C++ code.
@ It touches no stack, which the stack reserve counts on (--frameless in programmer/CMakeLists.txt).

        .syntax unified
        .arm
        .section .text.delay_unit, "ax", %progbits
        .align  2
        .global delay_unit
        .global delay_unit_loop
        .type   delay_unit, %function

@ Every iteration also spins DELAY_SPIN_COUNT times round an inner loop that touches nothing
@ outside r2, so that one unit lasts what a person can see. The count comes from the build
@ (BOARD_CLOCK_HZ and DELAY_UNIT_MS); with the ARM7TDMI's timings in 0-wait-state on-chip RAM
@ (S = N = I = 1 clock):
@   mov r2 1S = 1; K-1 spins of subs 1S + taken bne 2S+1N = 4 each; the last subs 1 + untaken bne 1S = 2;
@   add 1 + cmp 1 + taken ble 3 = 5;  so one iteration is 1 + 4(K-1) + 2 + 5 = 4K + 4 cycles,
@   and a unit 65,535 (4K + 4) + 4 (the set-up 3, the untaken last ble -2, bx 3).
@   K = round((BOARD_CLOCK_HZ * DELAY_UNIT_MS / 1000 / 65,535 - 4) / 4):
@   at 32,768,000 Hz and 250 ms, 8,192,000 cycles / 65,535 = 125.0 per iteration, K = 30,
@   so 124 cycles an iteration, 8,126,344 a unit: 248.0 ms.
#ifndef DELAY_SPIN_COUNT
#error "DELAY_SPIN_COUNT must come from the build (programmer/CMakeLists.txt)"
#endif
        .equ    delay_spin_count, DELAY_SPIN_COUNT
        .if     delay_spin_count < 1 || delay_spin_count > 255
        .error  "DELAY_SPIN_COUNT must be 1 to 255, a plain immediate of one mov"
        .endif

delay_unit:
        mov     r0, #0                  @ n = 0
        mov     r1, #0xFF00
        orr     r1, r1, #0xFE           @ r1 = 0xFFFE, the last value n takes in the loop
@ The loop head is entered once per iteration and never by the exit test, so a hook here
@ counts iterations exactly.
delay_unit_loop:
        mov     r2, #delay_spin_count
delay_unit_spin:
        subs    r2, r2, #1
        bne     delay_unit_spin
        add     r0, r0, #1              @ done with n: move to n + 1
        cmp     r0, r1
        ble     delay_unit_loop         @ go on while n <= 0xFFFE (signed)
        bx      lr
        .size   delay_unit, . - delay_unit
