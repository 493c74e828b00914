# `make run`: the main job, once everything is built (see tools/main-job.sh).
get_filename_component(default_image "${CMAKE_SOURCE_DIR}/image/boot.bin" REALPATH)
get_filename_component(chosen_image "${IMAGE}" REALPATH)
if(chosen_image STREQUAL default_image)
  set(flasher_image_object "${SAMPLE_IMAGE_OBJECT}")
else()
  set(flasher_image_object "${BOARD_BINARY_DIR}/image/flasher_image.o")
endif()

add_custom_target(run
  COMMAND "${CMAKE_SOURCE_DIR}/tools/main-job.sh"
          "$<TARGET_FILE:romcast>" "${IMAGE}" "${flasher_image_object}" "${FLASHER_ELF}"
          "$<TARGET_FILE:boardsim>" "${ARM_NM}" "${ARM_SIZE}" "${CMAKE_BINARY_DIR}/run"
  DEPENDS board romcast boardsim
  USES_TERMINAL
  VERBATIM)
