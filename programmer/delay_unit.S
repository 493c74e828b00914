@ One delay unit: counter n from 0, one iteration per value while n <= 0xFFFE, 65,535 in all.
@ In assembly so that the count holds at every optimisation level of the C++ code. It touches no
@ stack, which the stack reserve counts on (--frameless in programmer/CMakeLists.txt).

        .syntax unified
        .arm
        .section .text.delay_unit, "ax", %progbits
        .align  2
        .global delay_unit
        .global delay_unit_loop
        .type   delay_unit, %function
delay_unit:
        mov     r0, #0                  @ n = 0
        mov     r1, #0xFF00
        orr     r1, r1, #0xFE           @ r1 = 0xFFFE, the last value n takes in the loop
@ The loop head is entered once per iteration and never by the exit test, so a hook here
@ counts iterations exactly.
delay_unit_loop:
        add     r0, r0, #1              @ done with n: move to n + 1
        cmp     r0, r1
        ble     delay_unit_loop         @ go on while n <= 0xFFFE (signed)
        bx      lr
        .size   delay_unit, . - delay_unit
