// Status LEDs on PIO lines 1, 2 and 4: switched together, and the two endless blink patterns
// that report the outcome of a run.
#pragma once
#include "at91.h"

// PIO lines 1, 2 and 4, one per LED; every LED write is exactly this value.
constexpr u_int LED_MASK = 0x16;

extern "C" {
__attribute__((noinline)) void leds_on();
__attribute__((noinline)) void leds_off();
__attribute__((noinline, noreturn)) void flash_ok();
__attribute__((noinline, noreturn)) void flash_not_ok();
}
