// The programming sequence: erase the flash, write the linked image word by word, read every
// word back, then blink the verdict for ever.
#include "at91.h"
#include "flash_commands.h"
#include "image.h"
#include "leds.h"

// The start-up code runs into main with no return address (the build tells a debugger so, in
// main's call-frame information): it ends in a blink pattern.
__attribute__((noinline, noreturn)) int main() {
  at91_pio->PIO_OER = LED_MASK;  // LED lines become outputs; leds_on sets their first level
  leds_on();
  get_flash_id();
  chip_erase();

  // The image gives its length only through prog_array_size(), asked anew before every word.
  for (int i = 0; i < prog_array_size(); ++i) {
    program_word(i, prog_array[i]);
  }
  leds_off();

  int ok = 1;
  for (int i = 0; i < prog_array_size(); ++i) {
    if (read_word(i) != prog_array[i]) {
      ok = 0;
    }
  }

  if (ok == 1) {
    flash_ok();
  }
  flash_not_ok();
}
