# The factor the tests' wall-time limits are stretched by in this build (tools/tests/time_limits.py
# reads it): the limits only end hung runs, and a sanitizer build runs several times slower.
# TEST_TIME_SCALE in the test run's environment multiplies it again, for a slow machine.
set(SANITIZED_TIME_SCALE 6)

# Called at the start of a tests folder: every test the folder adds gets the factor in its
# environment once the folder is done, whatever ENVIRONMENT its own lines set.
function(scale_test_time_limits)
  cmake_language(DEFER CALL _scale_test_time_limits_now)
endfunction()
function(_scale_test_time_limits_now)
  set(scale 1)
  if(SANITIZE)
    set(scale ${SANITIZED_TIME_SCALE})
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(tests)
    set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT "BUILD_TIME_SCALE=${scale}")
  endif()
endfunction()
