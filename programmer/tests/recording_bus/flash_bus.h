// Host stand-in for the board's flash bus: the command layer compiled against this header sends
// every cycle to the RecordingBus that the test has installed (recording_bus.h).
#pragma once
#include "at91.h"

void bus_write(u_int byte_address, u_short value);
u_short bus_read(u_int byte_address);
