# Fails when an object of OBJECTS (separated by |) defines weak code, as NM lists
# it ('W': an inline or template function, a COMDAT group): compiled with wider
# instructions, it could be the copy the linker keeps for the whole program.
# Weak data ('V': type information, the personality reference) holds no
# instructions and is allowed.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  execute_process(COMMAND "${NM}" --defined-only -C "${object}" OUTPUT_VARIABLE listing
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES " W (.*)$")
      string(APPEND found "\n  ${object}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "kernel files define weak code:${found}")
endif()
list(LENGTH objects count)
message(STATUS "${count} kernel objects, no weak code")
