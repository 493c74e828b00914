# `make run`: the main job, once everything is built (see tools/main-job.sh).
if(IMAGE_IS_SAMPLE)
  set(flasher_image_object "${SAMPLE_IMAGE_OBJECT}")
else()
  set(flasher_image_object "${BOARD_BINARY_DIR}/image/flasher_image.o")
endif()

add_custom_target(run
  COMMAND "${CMAKE_SOURCE_DIR}/tools/main-job.sh"
          "$<TARGET_FILE:romcast>" "${IMAGE}" "${flasher_image_object}" "${FLASHER_ELF}"
          "$<TARGET_FILE:boardsim>" "${ARM_NM}" "${ARM_SIZE}" "${CMAKE_BINARY_DIR}/run"
  DEPENDS board romcast boardsim
  # SIM_ARGS's relative paths are the source tree's, where `make run` is typed.
  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  USES_TERMINAL
  VERBATIM)

# `make flash-sim`: the load-and-run steps a user takes on the board (tools/flash-board.sh),
# against the simulated board, with the delivered flasher.
add_custom_target(flash-sim
  COMMAND "${CMAKE_COMMAND}" -E env "BOARDSIM=$<TARGET_FILE:boardsim>"
          "${CMAKE_SOURCE_DIR}/tools/flash-board.sh" --sim "${FLASHER_ELF}"
  DEPENDS board boardsim
  USES_TERMINAL
  VERBATIM)

# `make flash-sim-openocd`: the same steps through OpenOCD on the simulated board's JTAG port
# (tools/flash-board-openocd.sh), the real board's chain minus the adapter.
add_custom_target(flash-sim-openocd
  COMMAND "${CMAKE_COMMAND}" -E env "BOARDSIM=$<TARGET_FILE:boardsim>"
          "${CMAKE_SOURCE_DIR}/tools/flash-board-openocd.sh" --sim "${FLASHER_ELF}"
  DEPENDS board boardsim
  USES_TERMINAL
  VERBATIM)
