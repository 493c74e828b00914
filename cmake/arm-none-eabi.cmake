# Cross toolchain for the AT91 board: Debian's gcc-arm-none-eabi, ARM7TDMI, little-endian,
# bare metal (no C library, no start files).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "objcopy for the board")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "size for the board")

# Compiler checks must not try to link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

include("${CMAKE_CURRENT_LIST_DIR}/board_flags.cmake")
list(JOIN BOARD_CPU_FLAGS " " board_cpu_flags)
set(CMAKE_C_FLAGS_INIT "${board_cpu_flags}")
set(CMAKE_CXX_FLAGS_INIT "${board_cpu_flags}")
set(CMAKE_ASM_FLAGS_INIT "${board_cpu_flags}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
