// LED operations and blink patterns: one 32-bit PIO write of LED_MASK per switch, delay units
// between them. Success is mostly on (2 units on, 1 off), failure mostly off (1 on, 2 off).
#include "leds.h"

#include "delay_unit.h"

extern "C" {

void leds_on() { at91_pio->PIO_SODR = LED_MASK; }

void leds_off() { at91_pio->PIO_CODR = LED_MASK; }

void flash_ok() {
  for (;;) {
    leds_on();
    delay_unit();
    delay_unit();
    leds_off();
    delay_unit();
  }
}

void flash_not_ok() {
  for (;;) {
    leds_on();
    delay_unit();
    leds_off();
    delay_unit();
    delay_unit();
  }
}

}  // extern "C"
