// Host stand-in for the board's flash bus: the command layer compiled against this header sends
// every cycle to the RecordingBus that the test has installed (recording_bus.h).
#pragma once
#include "at91.h"
#include "recording_bus.h"

inline void bus_write(u_int byte_address, u_short value) { RecordingBus::installed().write(byte_address, value); }

inline u_short bus_read(u_int byte_address) { return RecordingBus::installed().read(byte_address); }
