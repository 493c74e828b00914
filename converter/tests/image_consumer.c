/* A consumer of a compiled image source, declared the way the flash programmer declares it:
 * prints the word count, then writes the array's bytes, as the host stores them, to stdout. */
#include <stdio.h>

extern unsigned short prog_array[];
extern long prog_array_size();

int main(void) {
  long words = prog_array_size();
  printf("%ld\n", words);
  fwrite(prog_array, sizeof prog_array[0], (size_t)words, stdout);
  return 0;
}
