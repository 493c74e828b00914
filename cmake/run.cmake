# `make run`: the main job, run from the host build once everything is built.
add_custom_target(run
  COMMAND "${CMAKE_COMMAND}" -E echo "main job: nothing wired yet"
  DEPENDS board
  USES_TERMINAL)
