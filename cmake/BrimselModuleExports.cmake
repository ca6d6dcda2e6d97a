# Writes the linker options with which the headless program links in and
# exports what the drawing module MODULE calls of it: the module's undefined
# symbols that carry no version (the system's and Qt's libraries version
# theirs), one -Wl,--require-defined and one -Wl,--export-dynamic-symbol each.
# Usage: cmake -DMODULE=... -DNM=nm -DOUT=file.rsp -P BrimselModuleExports.cmake
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list ${MODULE}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(options "")
foreach(line IN LISTS lines)
  # "U name": a strong reference; weak ones ("w") the loader may leave unset.
  if(line MATCHES "^ *U ([^@ ]+)$")
    string(APPEND options "-Wl,--require-defined=${CMAKE_MATCH_1}\n-Wl,--export-dynamic-symbol=${CMAKE_MATCH_1}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${options}")
