# Prints the flasher's sizes after a link: code, data, stack reserve and the room left for an
# image, from the symbols that flasher.ld defines; and how long a delay unit lasts on the board.
# Run as cmake -DNM=... -DELF=... -DBOARD_CLOCK_HZ=... -DDELAY_SPIN_COUNT=... -P.
execute_process(COMMAND "${NM}" "${ELF}" OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status)
if(NOT nm_status EQUAL 0)
  message(FATAL_ERROR "print_sizes: ${NM} failed on ${ELF}")
endif()

function(symbol_value name out)
  if(NOT symbols MATCHES "([0-9a-f]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "print_sizes: symbol ${name} missing from ${ELF}")
  endif()
  math(EXPR value "0x${CMAKE_MATCH_1}")
  set(${out} ${value} PARENT_SCOPE)
endfunction()

symbol_value(__code_start code_start)
symbol_value(__data_start data_start)
symbol_value(__data_end data_end)
symbol_value(__stack_limit stack_limit)
symbol_value(__stack_reserve stack_reserve)
symbol_value(prog_array image_start)

math(EXPR code_bytes "${data_start} - ${code_start}")
math(EXPR data_bytes "${data_end} - ${data_start}")
math(EXPR pointer_bytes "${image_start} - ${data_start}")
math(EXPR image_bytes "${data_end} - ${image_start}")
math(EXPR free_bytes "${stack_limit} - ${data_end}")
math(EXPR room_bytes "${stack_limit} - ${image_start}")
message(STATUS "flasher: code ${code_bytes} bytes, data ${data_bytes} bytes "
               "(pointers ${pointer_bytes}, image ${image_bytes}), stack reserve ${stack_reserve} bytes")
# prog_array_size grows by a literal word for a count that is no ARM immediate, so a larger
# image may find 4 bytes less; the link decides.
message(STATUS "flasher: room for an image ${room_bytes} bytes (4 less if the image's word count "
               "needs a literal), ${free_bytes} bytes left beyond this one")

# 65,535 iterations of 4K + 4 cycles and 4 more for the call, at 0 wait states (delay_unit.S).
math(EXPR delay_cycles "65535 * (4 * ${DELAY_SPIN_COUNT} + 4) + 4")
math(EXPR delay_tenths_ms "(${delay_cycles} * 10000 + ${BOARD_CLOCK_HZ} / 2) / ${BOARD_CLOCK_HZ}")
math(EXPR delay_ms "${delay_tenths_ms} / 10")
math(EXPR delay_tenth "${delay_tenths_ms} % 10")
message(STATUS "flasher: delay unit ${delay_cycles} cycles (inner count ${DELAY_SPIN_COUNT}), "
               "${delay_ms}.${delay_tenth} ms at ${BOARD_CLOCK_HZ} Hz")
