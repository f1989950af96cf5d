# Runs PROGRAM with ARGUMENTS (separated by "|") and checks its exit code and
# what it prints: STREAM (stdout or stderr) must match PATTERN and the other
# stream must stay empty.
#   cmake -DPROGRAM=... "-DARGUMENTS=a.bmp|b.bmp" -DEXIT_CODE=2 -DSTREAM=stderr
#         -DPATTERN=... -P run_program.cmake
string(REPLACE "|" ";" arguments "${ARGUMENTS}")

execute_process(COMMAND "${PROGRAM}" ${arguments}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(STREAM STREQUAL "stdout")
  set(checked "${out}")
  set(other "${err}")
else()
  set(checked "${err}")
  set(other "${out}")
endif()
set(report "exit code: ${code}\nstdout:\n${out}\nstderr:\n${err}")
if(NOT code STREQUAL EXIT_CODE)
  message(FATAL_ERROR "expected exit code ${EXIT_CODE}\n${report}")
endif()
if(NOT checked MATCHES "${PATTERN}")
  message(FATAL_ERROR "${STREAM} does not match '${PATTERN}'\n${report}")
endif()
if(NOT other STREQUAL "")
  message(FATAL_ERROR "only ${STREAM} was to be written\n${report}")
endif()
