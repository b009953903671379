# Compiles SRC and succeeds only when the compiler refuses it with a
# diagnostic that matches EXPECT.
# FLAGS: what the compiler needs beside the standard (clang's flags for
# libstdc++), as one string.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
execute_process(
  COMMAND ${CXX} -std=c++2b ${flags} -fsyntax-only -I${INCLUDE} ${SRC}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "${SRC} compiled, but its description is misused")
endif()
if(NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "${SRC} failed without naming the misuse (${EXPECT}):\n${err}")
endif()
