# The flash command layer's completion poll bounds, in reads of the watched word (why these
# values: programmer/flash_commands.h). Set here once: the flasher and its host tests compile them
# from a generated header, and the end-to-end tests get them from the build as a value.
include_guard(GLOBAL)
set(PROGRAM_WORD_MAX_READS 100000)
set(CHIP_ERASE_MAX_READS 1000000000)

# flash_poll_bounds.h for target: the bounds as constants, in a folder of the target's own.
function(use_flash_poll_bounds target)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_poll_bounds")
  configure_file("${PROJECT_SOURCE_DIR}/programmer/flash_poll_bounds.h.in" "${dir}/flash_poll_bounds.h" @ONLY)
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
