# The warnings of the project's own code, products and tests alike; with WARNINGS_AS_ERRORS (CI
# turns it on) any warning fails the build. Third-party headers are system headers and stay quiet.
include_guard(GLOBAL)
option(WARNINGS_AS_ERRORS "Fail the build on any warning in the project's own code" OFF)

function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>)
endfunction()
