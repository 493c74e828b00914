// The linked image: its words and their number, from the compiled image source. The count is
// known only through prog_array_size().
#pragma once

extern "C" {
extern unsigned short prog_array[];
long prog_array_size();
}
